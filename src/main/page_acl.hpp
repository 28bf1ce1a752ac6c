#pragma once
// Which shell operations the page may call, and which addresses the link opener may open.
// Fixed at build time; the launcher's own commands are not governed here.
#include <cstddef>
#include <string_view>

#include "core/result.hpp"

namespace tarvelin::page {

// Who is calling: the window's label and whether the calling document is the page's own
// origin (the shell decides that; a call from anywhere else is never granted).
struct Caller {
  std::string_view window_label;
  bool page_origin = false;
};

// Refuses a "plugin:<facility>|<operation>" call that no grant entry covers for the caller,
// with "Command <name> not allowed by ACL".
Status check_operation(std::string_view operation_key, const Caller& caller);

// Refuses an address that no allow entry of the opener's scopes matches, with
// "Not allowed to open url <address>".
Status check_open_url(std::string_view url);

// Whether a link click may leave the web view for the system's default handler: the
// address's scheme is http, https, mailto or tel (any letter case).
bool opens_externally(std::string_view url);

// The size of the permission list (operation keys, grant entries).
std::size_t operation_key_count();
std::size_t grant_entry_count();

}  // namespace tarvelin::page
