// Stands in for the launcher's dispatcher while that module is not part of the tree (the
// build leaves this file out as soon as src/main/dispatcher.cpp exists).
#include "main/dispatcher.hpp"

namespace tarvelin {

void dispatch_command(std::string_view, const nlohmann::json&, CommandReply reply) {
  reply(fail("не реализовано"));
}

}  // namespace tarvelin
