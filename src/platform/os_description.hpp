#pragma once
// A short description of the operating system for support texts, such as
// "Debian GNU/Linux 12 (bookworm); Linux 6.1.0-18-amd64 x86_64". Any thread; never fails:
// parts that cannot be read are left out, and "linux" stands when nothing could be read.
#include <string>

namespace tarvelin::platform {

std::string os_description();

}  // namespace tarvelin::platform
