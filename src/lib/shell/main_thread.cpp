#include "shell/main_thread.hpp"

#include <glib.h>

#include <memory>

#include "core/owned.hpp"

namespace torva {

void run_on_main_thread(std::function<void()> work) {
    GMainContext* context = g_main_context_default();
    if (g_main_context_is_owner(context)) {
        work();
        return;
    }
    // Always queued from another thread. g_main_context_invoke would run the work right on the
    // calling worker whenever no loop holds the context (before the application runs, and while
    // it shuts down with tasks still running), and GTK or WebKit would be touched off their thread.
    using Task = std::function<void()>;
    auto task = std::make_unique<Task>(std::move(work));
    Owned<GSource, g_source_unref> source(g_idle_source_new());
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    // GLib owns the task from here and frees it with the destroy notifier once it has run.
    g_source_set_callback(
        source.get(),
        [](gpointer data) -> gboolean {
            (*static_cast<Task*>(data))();
            return G_SOURCE_REMOVE;
        },
        task.release(),
        [](gpointer data) { std::unique_ptr<Task> owned(static_cast<Task*>(data)); });
    g_source_attach(source.get(), context);
}

}  // namespace torva
