#include "shell/main_thread.hpp"

#include <glib.h>

#include <memory>

namespace torva {

void run_on_main_thread(std::function<void()> work) {
    using Task = std::function<void()>;
    auto task = std::make_unique<Task>(std::move(work));
    // GLib owns the task from here and frees it with the destroy notifier once it has run.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Task*>(data))();
            return G_SOURCE_REMOVE;
        },
        task.release(),
        [](gpointer data) { std::unique_ptr<Task> owned(static_cast<Task*>(data)); });
}

}  // namespace torva
