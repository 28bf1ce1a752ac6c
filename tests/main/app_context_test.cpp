/*
 * Builds the application context through its threaded entry point and pins the resulting identity,
 * icon, window limits, policy prefix and embedded page.
 */
#include "main/app_context.hpp"

#include <gtest/gtest.h>

namespace tarvelin {
namespace {

TEST(AppContext, BuiltOnItsOwnThreadFromConstants) {
  auto context = build_app_context_on_thread();
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->product_name, "Tarvelin");
  EXPECT_EQ(context->version_text, kLauncherVersion);
  EXPECT_EQ(context->version, parse_version(kLauncherVersion));
  // The equality above would also hold if parsing gave a default version on both sides; this rules
  // that out.
  EXPECT_GT(context->version, Version{}) << "the build names its version";
  EXPECT_EQ(context->identifier, "com.corvanta.tarvelin");
  // 32 by 32 pixels at 4 bytes each make 4096.
  EXPECT_EQ(context->icon_rgba.size(), 4096u);
  // The icon is drawn on a transparent canvas with an opaque centre.
  EXPECT_EQ(static_cast<unsigned char>(context->icon_rgba[3]), 0u);
  // The alpha byte of row 16, column 16: (16 * 32 + 16) * 4 + 3 = 2115.
  EXPECT_EQ(static_cast<unsigned char>(context->icon_rgba[(16 * 32 + 16) * 4 + 3]), 255u);
  const auto& w = context->main_window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Minecraft Tarvelin");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(900, 600));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(800, 400));
  EXPECT_EQ(std::make_pair(w.max_width, w.max_height), std::make_pair(1920, 1080));
  EXPECT_TRUE(context->release_policy.starts_with("default-src 'self'; script-src 'self'; "));
  // Must stop the test on null, because the next line dereferences it.
  ASSERT_NE(context->assets, nullptr);
  EXPECT_NE(context->assets->find("/index.html"), nullptr);
}

}  // namespace
}  // namespace tarvelin
