#include "platform/target_os.hpp"

namespace tarvelin::platform {

TargetOs target_os() noexcept { return TargetOs::Linux; }

}  // namespace tarvelin::platform
