#pragma once
// One-colour PNG pictures for the double to serve (player heads, backdrops, shop pictures),
// so a test can find them on the screen by their colour.
#include <string>

namespace tarvelin::test {

// An 8-bit RGB PNG of `width` × `height` pixels, all of the colour (r, g, b).
std::string solid_png(int width, int height, int r, int g, int b);

}  // namespace tarvelin::test
