/*
 * Fills a plain record from a folder path and turns that record into JSON, leaving the
 * classification of entries to the minecraft helpers.
 */
#include "main/reset_description.hpp"

#include "core/text.hpp"
#include "minecraft/relocate.hpp"
#include "minecraft/reset.hpp"

namespace tarvelin {

namespace fs = std::filesystem;

ResetDescription describe_reset_of(const fs::path& game_dir) {
  ResetDescription description;
  description.dir = text::path_text(game_dir);
  description.root = minecraft::is_drive_root(game_dir);
  minecraft::ResetListing listing = minecraft::reset_listing(game_dir);
  description.entries = std::move(listing.names);
  description.foreign = listing.foreign;
  return description;
}

nlohmann::json to_json(const ResetDescription& description) {
  // Each inner pair starts with a string, which makes nlohmann build an object; otherwise the
  // braces would give an array.
  return nlohmann::json{{"dir", description.dir},
                        {"entries", description.entries},
                        {"foreign", description.foreign},
                        {"root", description.root}};
}

}  // namespace tarvelin
