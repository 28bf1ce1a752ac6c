#pragma once
// File-name patterns for the native file chooser. GTK matches patterns case-sensitively, so a
// filter for "jpg" written as "*.jpg" hides "PHOTO.JPG"; each ASCII letter becomes a class of
// both cases instead ("*.[jJ][pP][gG]"), which the native chooser and the portal both accept.
#include <string>
#include <string_view>

namespace tarvelin::shell {

// "*." followed by `extension` with every ASCII letter as a two-case class and the pattern
// characters "*", "?", "[" and "]" matched literally.
std::string any_case_extension_pattern(std::string_view extension);

}  // namespace tarvelin::shell
