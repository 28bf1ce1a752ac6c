// The BLAKE3 tree: 1 KiB chunks hashed into chaining values, pairs of chaining values hashed
// into parents, and the root node giving the output stream.
#include "core/blake3.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/blake3_kernels.hpp"

namespace tarvelin::blake3 {

using namespace detail;

namespace {

// Whole chunks given to one `update` are hashed as subtrees of at most this many chunks; the
// chaining values of one subtree sit on the stack (8 KiB plus 4 KiB).
constexpr std::size_t kMaxSubtreeChunks = 256;

void words_from_key(const std::uint8_t* key, std::uint32_t out[8]) {
  for (int i = 0; i < 8; ++i) out[i] = load_le32(key + 4 * i);
}

void bytes_from_words(const std::uint32_t words[8], std::uint8_t* out) {
  for (int i = 0; i < 8; ++i) store_le32(out + 4 * i, words[i]);
}

}  // namespace

// The last compression of a chunk or a parent, held back until it is known whether it is the
// root (which then also yields the output stream).
struct Hasher::Node {
  std::uint32_t cv[8];
  std::uint8_t block[kBlockLen];
  std::uint8_t block_len;
  std::uint64_t counter;
  std::uint8_t flags;

  void chaining_value(std::uint32_t out[8]) const {
    std::memcpy(out, cv, sizeof cv);
    compress_cv(out, block, block_len, counter, flags);
  }

  static Node parent(const std::uint32_t left[8], const std::uint32_t right[8],
                     const std::uint32_t key[8], std::uint8_t flags) {
    Node n;
    std::memcpy(n.cv, key, sizeof n.cv);
    bytes_from_words(left, n.block);
    bytes_from_words(right, n.block + 32);
    n.block_len = kBlockLen;
    n.counter = 0;
    n.flags = flags | kParent;
    return n;
  }
};

Hasher::Hasher() : Hasher(kIv, 0) {}

Hasher::Hasher(const std::uint32_t key[8], std::uint8_t flags) : flags_(flags) {
  std::memcpy(key_, key, sizeof key_);
  start_chunk(0);
}

Hasher Hasher::keyed(std::span<const std::uint8_t, kKeyLen> key) {
  std::uint32_t words[8];
  words_from_key(key.data(), words);
  return Hasher(words, kKeyedHash);
}

Hasher Hasher::derive_key(std::string_view context) {
  Hasher context_hasher(kIv, kDeriveKeyContext);
  context_hasher.update(context);
  Digest context_key = context_hasher.finalize();
  std::uint32_t words[8];
  words_from_key(context_key.data(), words);
  return Hasher(words, kDeriveKeyMaterial);
}

void Hasher::reset() {
  stack_len_ = 0;
  start_chunk(0);
}

void Hasher::start_chunk(std::uint64_t counter) {
  std::memcpy(chunk_.cv, key_, sizeof key_);
  chunk_.counter = counter;
  chunk_.buf_len = 0;
  chunk_.blocks_done = 0;
}

// Feeds bytes into the current chunk; never more than it can still take.
void Hasher::feed_chunk(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    if (chunk_.buf_len == kBlockLen) {
      // A full block is compressed only once more input shows it is not the chunk's last.
      std::uint8_t f = flags_ | (chunk_.blocks_done == 0 ? kChunkStart : 0);
      compress_cv(chunk_.cv, chunk_.buf, kBlockLen, chunk_.counter, f);
      ++chunk_.blocks_done;
      chunk_.buf_len = 0;
    }
    std::size_t take = std::min(kBlockLen - chunk_.buf_len, size);
    std::memcpy(chunk_.buf + chunk_.buf_len, data, take);
    chunk_.buf_len = static_cast<std::uint8_t>(chunk_.buf_len + take);
    data += take;
    size -= take;
  }
}

Hasher::Node Hasher::chunk_node() const {
  Node n;
  std::memcpy(n.cv, chunk_.cv, sizeof n.cv);
  std::memset(n.block, 0, sizeof n.block);
  std::memcpy(n.block, chunk_.buf, chunk_.buf_len);
  n.block_len = chunk_.buf_len;
  n.counter = chunk_.counter;
  n.flags = flags_ | kChunkEnd | (chunk_.blocks_done == 0 ? kChunkStart : 0);
  return n;
}

void Hasher::chunk_cv(std::uint32_t out[8]) const { chunk_node().chaining_value(out); }

// The stack holds one chaining value per set bit of the number of chunks before the newest
// entry; merging pairs off the top restores that shape for `total_chunks`.
void Hasher::merge_stack(std::uint64_t total_chunks) {
  const auto keep = static_cast<std::size_t>(std::popcount(total_chunks));
  while (stack_len_ > keep) {
    std::uint32_t merged[8];
    Node::parent(stack_[stack_len_ - 2], stack_[stack_len_ - 1], key_, flags_).chaining_value(merged);
    --stack_len_;
    std::memcpy(stack_[stack_len_ - 1], merged, sizeof merged);
  }
}

// Merging happens lazily, before a push: the newest entry may still become a child of the root.
void Hasher::push_cv(const std::uint32_t cv[8], std::uint64_t chunk_counter) {
  merge_stack(chunk_counter);
  std::memcpy(stack_[stack_len_], cv, 8 * sizeof(std::uint32_t));
  ++stack_len_;
}

// Hashes `chunks` whole chunks (a power of two, at least 2, starting at an aligned counter):
// all chunks in parallel, then each level of parents in parallel, down to the two children of
// the subtree's top, which go on the stack (the top itself might be the root).
void Hasher::hash_subtree(const std::uint8_t* data, std::size_t chunks, std::uint64_t counter) {
  alignas(64) std::uint8_t cvs[kMaxSubtreeChunks * 32];
  alignas(64) std::uint8_t parents[kMaxSubtreeChunks / 2 * 32];
  const std::uint8_t* inputs[kMaxSubtreeChunks] = {};
  for (std::size_t i = 0; i < chunks; ++i) inputs[i] = data + i * kChunkLen;
  hash_many(inputs, chunks, kChunkLen / kBlockLen, key_, counter, true, flags_, kChunkStart,
            kChunkEnd, cvs);
  std::uint8_t* level = cvs;
  std::uint8_t* next = parents;
  for (std::size_t n = chunks; n > 2; n /= 2) {
    for (std::size_t i = 0; i < n / 2; ++i) inputs[i] = level + 64 * i;
    hash_many(inputs, n / 2, 1, key_, 0, false, flags_ | kParent, 0, 0, next);
    std::swap(level, next);
  }
  std::uint32_t left[8];
  std::uint32_t right[8];
  words_from_key(level, left);
  words_from_key(level + 32, right);
  push_cv(left, counter);
  push_cv(right, counter + chunks / 2);
}

void Hasher::update(const void* data, std::size_t size) {
  auto in = static_cast<const std::uint8_t*>(data);
  if (size == 0) return;

  if (chunk_.len() > 0) {
    std::size_t take = std::min(kChunkLen - chunk_.len(), size);
    feed_chunk(in, take);
    in += take;
    size -= take;
    if (size == 0) return;
    // The chunk is full and more input follows, so it is not the root.
    std::uint32_t cv[8];
    chunk_cv(cv);
    push_cv(cv, chunk_.counter);
    start_chunk(chunk_.counter + 1);
  }

  // Whole chunks go straight from the caller's memory; at least one byte or one subtree's
  // pending top always remains so that the root is never finished early.
  while (size > kChunkLen) {
    const std::uint64_t counter = chunk_.counter;
    std::size_t chunks = std::bit_floor(std::min(size / kChunkLen, kMaxSubtreeChunks));
    while ((counter & (chunks - 1)) != 0) chunks /= 2;
    if (chunks == 1) {
      std::uint32_t cv[8];
      std::uint8_t out[32];
      hash_many(&in, 1, kChunkLen / kBlockLen, key_, counter, true, flags_, kChunkStart, kChunkEnd, out);
      words_from_key(out, cv);
      push_cv(cv, counter);
    } else {
      hash_subtree(in, chunks, counter);
    }
    in += chunks * kChunkLen;
    size -= chunks * kChunkLen;
    start_chunk(counter + chunks);
  }

  if (size > 0) {
    feed_chunk(in, size);
    merge_stack(chunk_.counter);
  }
}

Hasher::Node Hasher::root_node() const {
  if (stack_len_ == 0) return chunk_node();
  Node node;
  std::size_t remaining = stack_len_;
  if (chunk_.len() > 0) {
    node = chunk_node();
  } else {
    // The input ended with a subtree: its two children are the top two entries.
    node = Node::parent(stack_[stack_len_ - 2], stack_[stack_len_ - 1], key_, flags_);
    remaining -= 2;
  }
  while (remaining > 0) {
    --remaining;
    std::uint32_t right[8];
    node.chaining_value(right);
    node = Node::parent(stack_[remaining], right, key_, flags_);
  }
  return node;
}

Digest Hasher::finalize() const {
  Digest out;
  finalize(out);
  return out;
}

void Hasher::finalize(std::span<std::uint8_t> out, std::uint64_t offset) const {
  const Node root = root_node();
  std::uint64_t block_counter = offset / 64;
  std::size_t skip = offset % 64;
  std::size_t done = 0;
  while (done < out.size()) {
    std::uint8_t block[64];
    compress_xof(root.cv, root.block, root.block_len, block_counter, root.flags | kRoot, block);
    std::size_t take = std::min<std::size_t>(64 - skip, out.size() - done);
    std::memcpy(out.data() + done, block + skip, take);
    done += take;
    skip = 0;
    ++block_counter;
  }
}

Digest hash(const void* data, std::size_t size) {
  Hasher h;
  h.update(data, size);
  return h.finalize();
}

Digest keyed_hash(std::span<const std::uint8_t, kKeyLen> key, const void* data, std::size_t size) {
  Hasher h = Hasher::keyed(key);
  h.update(data, size);
  return h.finalize();
}

std::array<std::uint8_t, kKeyLen> derive_key(std::string_view context, const void* material,
                                             std::size_t size) {
  Hasher h = Hasher::derive_key(context);
  h.update(material, size);
  return h.finalize();
}

std::string_view active_kernel() {
  const std::size_t limit = max_degree();
  for (std::size_t i = 0; i < kKernelCount; ++i)
    if (kKernels[i].degree <= limit && kKernels[i].supported()) return kKernels[i].name;
  return "portable";
}

}  // namespace tarvelin::blake3
