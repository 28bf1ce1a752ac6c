#include "platform/free_memory.hpp"

#include <malloc.h>

namespace tarvelin::platform {

void return_free_memory() { (void)::malloc_trim(0); }

}  // namespace tarvelin::platform
