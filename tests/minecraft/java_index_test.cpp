/*
 * Checks that java_index_info answers nothing for a null index, passes the base URL on, and gives
 * a Java archive only when the index has one.
 */
#include "minecraft/java_index.hpp"

#include <gtest/gtest.h>

namespace tarvelin::minecraft {
namespace {

TEST(JavaArchiveChoiceTest, IndexGivesItsBaseAndThisSystemsEntry) {
  EXPECT_FALSE(java_index_info(nullptr));
  IndexV3 index;
  index.base_url = "https://dl/";
  auto info = java_index_info(&index);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->base_url, "https://dl/");
  EXPECT_FALSE(info->java);
  index.java = JavaV3{"21", "21.0.11+10", JavaFileV3{"java/w.zip", 1, "aa"},
                                 JavaFileV3{"java/l.tar.gz", 2, "bb"}, std::nullopt};
  info = java_index_info(&index);
  ASSERT_TRUE(info && info->java);
  // The second archive slot is the one picked; its number 2 is not carried over.
  EXPECT_EQ(*info->java, (java::JavaArchiveChoice{"java/l.tar.gz", "bb"}));
}

}  // namespace
}  // namespace tarvelin::minecraft
