// The built-in texts: one entry per key, found by exact key.
#include "launcher/uitext_defaults.hpp"

#include <gtest/gtest.h>

namespace tarvelin {
namespace {

TEST(UiTextDefaults, OneSortedEntryPerKeyEachWithText) {
  auto table = ui_text_defaults();
  // An empty table would pass the loop without checking anything.
  ASSERT_FALSE(table.empty());
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_FALSE(table[i].text.empty()) << table[i].key;
    // Strict less-than between neighbours covers order and uniqueness at once, since a repeated
    // key would compare equal and fail.
    if (i > 0) { EXPECT_LT(table[i - 1].key, table[i].key) << "sorted and unique at " << table[i].key; }
    EXPECT_EQ(ui_text_default(table[i].key), table[i].text);
  }
}

TEST(UiTextDefaults, LookupIsExact) {
  EXPECT_EQ(ui_text_default("folder.missing"), "Папки ещё нет: игра не установлена");
  EXPECT_EQ(ui_text_default("gate.unreachable"), "Сервер авторизации недоступен ({attempts} попытки): {error}");
  // A miss gives empty text, which can't be mistaken for an entry because entries are checked
  // above to have text. Letter case and a trailing space both count.
  EXPECT_TRUE(ui_text_default("Folder.missing").empty());
  EXPECT_TRUE(ui_text_default("folder.missing ").empty());
  EXPECT_TRUE(ui_text_default("").empty());
  EXPECT_TRUE(ui_text_default("zzz.unknown").empty());
}

}  // namespace
}  // namespace tarvelin
