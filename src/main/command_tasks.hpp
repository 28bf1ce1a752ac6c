#pragma once
// Where asynchronous commands and launcher tasks run.
#include <functional>

namespace tarvelin {

// Starts `task` on the asynchronous runtime (its pool for blocking work, so the task may
// block) and lets go of it: nothing waits for it and nothing comes back. The task must not
// throw.
void spawn_task(std::function<void()> task);

// Starts `task` on a new thread of its own and lets go of it, for work that waits on the
// blocking pool's jobs; an exception it lets out is logged.
void spawn_thread_task(std::function<void()> task);

}  // namespace tarvelin
