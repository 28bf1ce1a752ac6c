/*
 * Answers from constant tables whether a shell operation or an address is permitted, and keeps no
 * state between calls. An operation key is found by binary search and then tied to the main window
 * and the page's own origin. Addresses first get a lower-case scheme and are then compared with
 * patterns or bare schemes. The two address checks are separate: one guards the open_url
 * operation, the other sorts link clicks.
 */
#include "main/page_acl.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "core/strings.hpp"

namespace tarvelin::page {
namespace {

struct Grant {
  std::string_view key;
  // This number feeds the total in grant_entry_count; check_operation grants a key by its presence
  // alone and does not read it.
  int entries;  // grant entries under this key (all for the page origin and window "main")
};

// Kept sorted by key for the binary search below.
constexpr auto kGrants = std::to_array<Grant>({
    {"plugin:app|bundle_type", 1}, {"plugin:app|identifier", 1}, {"plugin:app|name", 2},
    {"plugin:app|register_listener", 1}, {"plugin:app|remove_listener", 1}, {"plugin:app|shell_version", 1},
    {"plugin:app|version", 2},
    {"plugin:dialog|ask", 1}, {"plugin:dialog|confirm", 1}, {"plugin:dialog|message", 1},
    {"plugin:dialog|open", 1}, {"plugin:dialog|save", 1},
    {"plugin:event|emit", 1}, {"plugin:event|emit_to", 1}, {"plugin:event|listen", 1}, {"plugin:event|unlisten", 1},
    {"plugin:image|from_bytes", 1}, {"plugin:image|from_path", 1}, {"plugin:image|new", 1},
    {"plugin:image|rgba", 1}, {"plugin:image|size", 1},
    {"plugin:menu|append", 1}, {"plugin:menu|create_default", 1}, {"plugin:menu|get", 1},
    {"plugin:menu|insert", 1}, {"plugin:menu|is_checked", 1}, {"plugin:menu|is_enabled", 1},
    {"plugin:menu|items", 1}, {"plugin:menu|new", 1}, {"plugin:menu|popup", 1}, {"plugin:menu|prepend", 1},
    {"plugin:menu|remove", 1}, {"plugin:menu|remove_at", 1}, {"plugin:menu|set_accelerator", 1},
    {"plugin:menu|set_as_app_menu", 1}, {"plugin:menu|set_as_help_menu_for_nsapp", 1},
    {"plugin:menu|set_as_window_menu", 1}, {"plugin:menu|set_as_windows_menu_for_nsapp", 1},
    {"plugin:menu|set_checked", 1}, {"plugin:menu|set_enabled", 1}, {"plugin:menu|set_icon", 1},
    {"plugin:menu|set_text", 1}, {"plugin:menu|text", 1},
    {"plugin:opener|open_url", 2}, {"plugin:opener|reveal_item_in_dir", 1},
    {"plugin:path|basename", 1}, {"plugin:path|dirname", 1}, {"plugin:path|extname", 1},
    {"plugin:path|is_absolute", 1}, {"plugin:path|join", 1}, {"plugin:path|normalize", 1},
    {"plugin:path|resolve", 1}, {"plugin:path|resolve_directory", 1},
    {"plugin:process|exit", 1}, {"plugin:process|restart", 1},
    {"plugin:resources|close", 1},
    {"plugin:tray|get_by_id", 1}, {"plugin:tray|new", 2}, {"plugin:tray|remove_by_id", 1},
    {"plugin:tray|set_icon", 2}, {"plugin:tray|set_icon_as_template", 1}, {"plugin:tray|set_menu", 1},
    {"plugin:tray|set_show_menu_on_left_click", 1}, {"plugin:tray|set_temp_dir_path", 1},
    {"plugin:tray|set_title", 1}, {"plugin:tray|set_tooltip", 2}, {"plugin:tray|set_visible", 2},
    {"plugin:webview|get_all_webviews", 1}, {"plugin:webview|internal_toggle_devtools", 1},
    {"plugin:webview|webview_position", 1}, {"plugin:webview|webview_size", 1},
    {"plugin:window|available_monitors", 1}, {"plugin:window|close", 1}, {"plugin:window|current_monitor", 1},
    {"plugin:window|cursor_position", 1}, {"plugin:window|get_all_windows", 1}, {"plugin:window|hide", 1},
    {"plugin:window|inner_position", 1}, {"plugin:window|inner_size", 1},
    {"plugin:window|internal_toggle_maximize", 1}, {"plugin:window|is_always_on_top", 1},
    {"plugin:window|is_closable", 1}, {"plugin:window|is_decorated", 1}, {"plugin:window|is_enabled", 1},
    {"plugin:window|is_focused", 1}, {"plugin:window|is_fullscreen", 1}, {"plugin:window|is_maximizable", 1},
    {"plugin:window|is_maximized", 2}, {"plugin:window|is_minimizable", 1}, {"plugin:window|is_minimized", 1},
    {"plugin:window|is_resizable", 1}, {"plugin:window|is_visible", 1}, {"plugin:window|maximize", 1},
    {"plugin:window|minimize", 1}, {"plugin:window|monitor_from_point", 1}, {"plugin:window|outer_position", 1},
    {"plugin:window|outer_size", 1}, {"plugin:window|primary_monitor", 1}, {"plugin:window|scale_factor", 1},
    {"plugin:window|set_focus", 1}, {"plugin:window|show", 1}, {"plugin:window|start_dragging", 1},
    {"plugin:window|start_resize_dragging", 1}, {"plugin:window|theme", 1}, {"plugin:window|title", 1},
    {"plugin:window|toggle_maximize", 1}, {"plugin:window|unmaximize", 1},
});

// Runs at compile time through the assertion below. The comparison is strict, so a key listed
// twice breaks the build just as a misplaced one does.
constexpr bool sorted() {
  for (std::size_t i = 1; i < kGrants.size(); ++i) {
    if (!(kGrants[i - 1].key < kGrants[i].key)) return false;
  }
  return true;
}
static_assert(sorted(), "the permission list must stay sorted");

// The opener's scopes: the first grant entry of open_url carries the two built-in streamers'
// channel pages; the facility-wide scope allows every mailto, tel, http and https address.
constexpr std::array<std::string_view, 2> kOpenUrlCommandScope = {
    "https://www.twitch.tv/corvanta", "https://www.twitch.tv/tarvelin_live"};
// These patterns alone admit any web address with "//" after its scheme, including the two channel
// pages above.
constexpr std::array<std::string_view, 4> kOpenerScope = {"mailto:*", "tel:*", "http://*", "https://*"};

// "*" stands for any rest of the address; the rest of the pattern matches literally.
bool matches(std::string_view pattern, std::string_view url) {
  // Only the text before the first star is compared. For "tel:*" the star is at index 4, so the
  // first four characters of the address must be "tel:". An address shorter than that yields a
  // shorter piece and does not match.
  auto star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == url;
  return url.substr(0, star) == pattern.substr(0, star);
}

// The address with its scheme in lower case, as the opener compares it.
std::string normalized(std::string_view url) {
  std::string out(url);
  auto colon = out.find(':');
  if (colon == std::string::npos) return out;
  for (std::size_t i = 0; i < colon; ++i) {
    char& c = out[i];
    // Plain ASCII arithmetic keeps the result independent of the current locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

Status check_operation(std::string_view operation_key, const Caller& caller) {
  // lower_bound gives the first key that is not less than the wanted one, which may be a different
  // key or the end of the list. The end must be ruled out before the key is read, and only
  // equality counts as listed.
  auto it = std::lower_bound(kGrants.begin(), kGrants.end(), operation_key,
                             [](const Grant& g, std::string_view k) { return g.key < k; });
  bool listed = it != kGrants.end() && it->key == operation_key;
  // An unlisted key, another window and a foreign origin all get the same text, so the caller
  // cannot tell from it which condition failed.
  if (!listed || caller.window_label != "main" || !caller.page_origin) {
    return fail(cat("Command ", operation_key, " not allowed by ACL"));
  }
  return {};
}

Status check_open_url(std::string_view url) {
  // Matching uses the normalized copy, while the refusal at the end quotes the address as it was
  // given.
  std::string address = normalized(url);
  // A match in either list is enough; an address is refused only after both have been tried.
  for (auto pattern : kOpenUrlCommandScope) {
    if (matches(pattern, address)) return {};
  }
  for (auto pattern : kOpenerScope) {
    if (matches(pattern, address)) return {};
  }
  return fail(cat("Not allowed to open url ", url));
}

bool opens_externally(std::string_view url) {
  std::string address = normalized(url);
  // The colon belongs to the test, so "httpsx:" does not pass as "https:". No slashes are asked
  // for, which makes this looser than check_open_url: "http:page" counts as external here but
  // matches no opener pattern.
  for (std::string_view scheme : {"http:", "https:", "mailto:", "tel:"}) {
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    if (address.rfind(scheme, 0) == 0) return true;
  }
  return false;
}

std::size_t operation_key_count() { return kGrants.size(); }

// Sums the entries instead of counting rows: the seven "plugin:app" keys, two of which have two
// entries, contribute nine.
std::size_t grant_entry_count() {
  std::size_t n = 0;
  for (const auto& g : kGrants) n += static_cast<std::size_t>(g.entries);
  return n;
}

}  // namespace tarvelin::page
