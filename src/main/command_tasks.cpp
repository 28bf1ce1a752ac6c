#include "main/command_tasks.hpp"

#include <asio/post.hpp>

#include "core/runtime.hpp"

namespace tarvelin {

// Command bodies and launcher tasks are plain functions that may block on the network or the
// disk, so they run on the runtime's pool for blocking work rather than on its task threads,
// where a few long launches or fetches would hold up every timer.
void spawn_task(std::function<void()> task) { asio::post(runtime::blocking_pool(), std::move(task)); }

}  // namespace tarvelin
