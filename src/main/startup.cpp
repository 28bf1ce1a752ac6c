#include "main/startup.hpp"

#include <cstdlib>

namespace tarvelin {

void run_launcher(int, char**) { std::exit(0); }

}  // namespace tarvelin
