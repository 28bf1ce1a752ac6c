// The bundle icons the build makes from icons/: "icon.ico" and "icon.icns" are read back as
// their formats lay them out (the ICO directory, the ICNS header and chunks), and every
// picture in them, decoded by the formats' own readers, has exactly the pixels of the PNG it
// was made from.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/paths.hpp"
#include "support/run_tool.hpp"
#include "support/temp_home.hpp"

namespace tarvelin {
namespace {

namespace fs = std::filesystem;

std::uint32_t little(const std::string& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}
std::uint32_t big(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The pixels of a picture as 8-bit RGBA, as ImageMagick decodes it ("file" or "file[n]").
std::string rgba(const std::string& picture) {
  auto out = test::run_tool({"convert", picture, "-depth", "8", "rgba:-"});
  return out ? *out : "(" + out.error() + ")";
}

// The source PNG of each size.
const std::map<int, fs::path>& sources() {
  static const std::map<int, fs::path> files = {{32, test::source_dir() / "icons/32x32.png"},
                                                {64, test::source_dir() / "icons/64x64.png"},
                                                {128, test::source_dir() / "icons/128x128.png"},
                                                {256, test::source_dir() / "icons/128x128@2x.png"}};
  return files;
}

TEST(BundleIcons, IcoHoldsTheFourSizesWithTheSourcePixels) {
  const fs::path file = test::bundle_icon_dir() / "icon.ico";
  const std::string bytes = test::read_text(file);
  ASSERT_GE(bytes.size(), 6u) << file;
  EXPECT_EQ(little(bytes, 0, 2), 0u);  // reserved
  EXPECT_EQ(little(bytes, 2, 2), 1u);  // an icon, not a cursor
  const std::uint32_t count = little(bytes, 4, 2);
  ASSERT_EQ(count, 4u);
  ASSERT_GE(bytes.size(), 6 + 16 * count);
  std::vector<int> sizes;
  std::size_t end_of_last = 6 + 16 * count;
  for (std::uint32_t i = 0; i < count; ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const std::size_t entry = 6 + 16 * i;
    // A width or height byte of 0 stands for 256.
    const int width = little(bytes, entry, 1) ? static_cast<int>(little(bytes, entry, 1)) : 256;
    const int height = little(bytes, entry + 1, 1) ? static_cast<int>(little(bytes, entry + 1, 1)) : 256;
    EXPECT_EQ(width, height);
    EXPECT_EQ(little(bytes, entry + 6, 2), 32u) << "bits per pixel";
    const std::uint32_t size = little(bytes, entry + 8, 4), offset = little(bytes, entry + 12, 4);
    // The pictures follow the directory one after another, each inside the file.
    EXPECT_EQ(offset, end_of_last);
    ASSERT_LE(std::uint64_t{offset} + size, bytes.size());
    end_of_last = offset + size;
    const std::string data = bytes.substr(offset, size);
    if (data.starts_with("\x89PNG")) {
      EXPECT_EQ(static_cast<int>(big(data, 16)), width);
    } else {
      // A device-independent bitmap: its header's height counts the mask's rows too.
      EXPECT_EQ(little(data, 0, 4), 40u) << "BITMAPINFOHEADER";
      EXPECT_EQ(static_cast<int>(little(data, 4, 4)), width);
      EXPECT_EQ(static_cast<int>(little(data, 8, 4)), 2 * height);
    }
    sizes.push_back(width);
    ASSERT_TRUE(sources().contains(width));
    EXPECT_EQ(rgba(file.string() + "[" + std::to_string(i) + "]"), rgba(sources().at(width).string()));
  }
  EXPECT_EQ(end_of_last, bytes.size());
  EXPECT_EQ(sizes, (std::vector<int>{32, 64, 128, 256}));
}

TEST(BundleIcons, IcnsHoldsItsChunksWithTheSourcePixels) {
  const fs::path file = test::bundle_icon_dir() / "icon.icns";
  const std::string bytes = test::read_text(file);
  ASSERT_GE(bytes.size(), 8u) << file;
  EXPECT_EQ(bytes.substr(0, 4), "icns");
  EXPECT_EQ(big(bytes, 4), bytes.size()) << "the header's length is the file's";
  // 32 and 128 pixels as RLE colour with an 8-bit mask each; 256 pixels as JPEG 2000.
  std::vector<std::string> types;
  std::size_t at = 8;
  while (at + 8 <= bytes.size()) {
    types.push_back(bytes.substr(at, 4));
    ASSERT_GE(big(bytes, at + 4), 8u);
    ASSERT_LE(at + big(bytes, at + 4), bytes.size()) << types.back();
    if (types.back() == "ic08") {
      EXPECT_EQ(bytes.substr(at + 12, 4), "jP  ") << "a JPEG 2000 signature box";
    }
    at += big(bytes, at + 4);
  }
  EXPECT_EQ(at, bytes.size()) << "the chunks fill the file";
  EXPECT_EQ(types, (std::vector<std::string>{"il32", "l8mk", "it32", "t8mk", "ic08"}));

  // icns2png takes the pictures out again, one PNG per size.
  test::TempHome home;
  const fs::path out = home.root() / "icns";
  fs::create_directories(out);
  auto extracted = test::run_tool({"icns2png", "-x", "-o", out.string(), file.string()});
  ASSERT_TRUE(extracted) << extracted.error();
  for (int size : {32, 128, 256}) {
    SCOPED_TRACE(size);
    const fs::path picture = out / ("icon_" + std::to_string(size) + "x" + std::to_string(size) + "x32.png");
    ASSERT_TRUE(fs::exists(picture)) << *extracted;
    EXPECT_EQ(rgba(picture.string()), rgba(sources().at(size).string()));
  }
}

}  // namespace
}  // namespace tarvelin
