/*
 * Checks the glob patterns built from file extensions, first as exact strings and then through a
 * real GTK filter that is asked about whole file names.
 */
#include "shell/file_patterns.hpp"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvelin::shell {
namespace {

TEST(FilePatterns, EveryLetterMatchesBothCases) {
  struct Case {
    std::string extension;
    std::string pattern;
  };
  // A letter becomes a class with its lower case first, whatever case came in, while digits and
  // dots stay bare. Glob characters are bracketed to match themselves, so "]" turns into "[]]".
  const Case cases[] = {
      {"png", "*.[pP][nN][gG]"},
      {"JPEG", "*.[jJ][pP][eE][gG]"},
      {"tar.gz", "*.[tT][aA][rR].[gG][zZ]"},
      {"mp4", "*.[mM][pP]4"},
      {"a*?[]", "*.[aA][*][?][[][]]"},
      {"", "*."},
  };
  for (const auto& c : cases) EXPECT_EQ(any_case_extension_pattern(c.extension), c.pattern) << c.extension;
}

// The chooser's own filter, given the patterns, shows pictures whatever the case of their names.
TEST(FilePatterns, TheGtkFilterShowsUpperCaseNames) {
  GtkFileFilter* filter = gtk_file_filter_new();
  // A new filter has a floating reference; sinking it makes the test the owner, which the unref at
  // the end relies on.
  g_object_ref_sink(filter);
  for (const char* ext : {"png", "jpg", "jpeg", "gif", "webp"}) {
    gtk_file_filter_add_pattern(filter, any_case_extension_pattern(ext).c_str());
  }
  struct Case {
    const char* name;
    bool shown;
  };
  // The pattern must cover the whole name: "PHOTO.JPG.txt" goes on after the extension and "jpg"
  // has no dot.
  const Case cases[] = {{"PHOTO.JPG", true}, {"photo.jpg", true}, {"Shot.Png", true}, {"a.WebP", true},
                        {"notes.txt", false}, {"PHOTO.JPG.txt", false}, {"jpg", false}};
  for (const auto& c : cases) {
    GtkFileFilterInfo info{};
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = c.name;
    EXPECT_EQ(gtk_file_filter_filter(filter, &info) != FALSE, c.shown) << c.name;
  }
  g_object_unref(filter);
}

}  // namespace
}  // namespace tarvelin::shell
