#include "main/command_tasks.hpp"

#include <thread>

namespace tarvelin {

// Until the shared asynchronous runtime is available every task gets a detached thread of
// its own; callers only rely on "runs elsewhere, soon, and nobody joins it".
void spawn_task(std::function<void()> task) { std::thread(std::move(task)).detach(); }

}  // namespace tarvelin
