/*
 * Sorts names by a lower-cased key paired with each original, then puts the originals back in key
 * order.
 */
#include "minecraft/name_sort.hpp"

#include <algorithm>
#include <utility>

#include "core/text.hpp"

namespace tarvelin::minecraft {

void sort_names_case_insensitive(std::vector<std::string>& names) {
  // Lower-case each name once rather than at every comparison.
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(names.size());
  // std::move is only a cast here: the name is emptied inside emplace_back, after to_lower has
  // returned.
  for (auto& name : names) keyed.emplace_back(text::to_lower(name), std::move(name));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < keyed.size(); ++i) names[i] = std::move(keyed[i].second);
}

}  // namespace tarvelin::minecraft
