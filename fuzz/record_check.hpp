#pragma once
// Reading a record as the launcher does, with the record reader's promises checked on the way.
#include <concepts>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "core/json_record.hpp"

namespace tarvelin::fuzz {

// Reads `text` as T and aborts when the reader breaks what it promises: whatever the one-pass
// scan takes, the tree reading takes too and reads the same value; and a value read writes
// back to a text that reads as that value again.
template <class T>
std::optional<T> read_record(std::string_view text) {
  if constexpr (json::Codec<T>::scannable && std::equality_comparable<T>) {
    T scanned{};
    if (json::scan_document(text, scanned)) {
      auto tree = json::read_through_tree<T>(text);
      if (!tree || !(*tree == scanned)) std::abort();
    }
  }
  auto read = json::read<T>(text);
  if (!read) return std::nullopt;
  const std::string written = json::to_string(*read);
  if constexpr (std::equality_comparable<T>) {
    auto again = json::read<T>(written);
    if (!again || !(*again == *read)) std::abort();
  } else {
    auto again = json::read<T>(written);
    if (!again || json::to_string(*again) != written) std::abort();
  }
  return std::move(*read);
}

}  // namespace tarvelin::fuzz
