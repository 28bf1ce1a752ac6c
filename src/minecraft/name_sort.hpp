#pragma once
// Sorting file names for the player to read: by their Unicode lower-case forms, compared byte
// by byte in UTF-8 (a name that is a prefix of another comes first). The sort is stable, so
// names equal after lower-casing keep their given order. Safe on any thread.
#include <string>
#include <vector>

namespace tarvelin::minecraft {

void sort_names_case_insensitive(std::vector<std::string>& names);

}  // namespace tarvelin::minecraft
