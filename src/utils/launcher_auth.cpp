#include "utils/launcher_auth.hpp"

namespace tarvelin::utils {

// Built-in default until the shared build-settings table carries it.
std::string launcher_auth_token() { return "Palimora-Sanctioned-Courier-7391"; }

}  // namespace tarvelin::utils
