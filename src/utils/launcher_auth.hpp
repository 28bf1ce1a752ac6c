#pragma once
// The launcher access token sent as `x-launcher-auth` by the API client. A build setting:
// never log or show it.
#include <string>

namespace tarvelin::utils {

std::string launcher_auth_token();

}  // namespace tarvelin::utils
