#include "shell/run.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

#include "io/signals.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/launcher_app.hpp"

namespace torva {

namespace {

// What the application's handlers share: they run on the main loop, one after the other.
struct Shell {
    RunOptions options;
    Settings settings;
    std::unique_ptr<LauncherApp> app;
    int status = 0;
};

// Runs only in the first launcher, the one that owns the bundle identifier on the session bus; a
// second start never builds a backend that would touch the player's folders.
void on_startup(GApplication*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    try {
        shell->app = std::make_unique<LauncherApp>(
            std::move(shell->settings),
            shell->options.automation ? Automation::on : Automation::off);
    } catch (const std::exception& e) {
        (void)std::fprintf(stderr, "building the application context failed during creation: %s\n",
                           e.what());
        shell->status = 101;
    }
}

// Runs in the first launcher when it starts and again each time the launcher is started while it
// runs (the later start asks over the bus, then exits).
void on_activate(GApplication* application, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (shell->app == nullptr) return;
    if (shell->app->built()) {
        shell->app->present();
        return;
    }
    if (auto built = shell->app->build(GTK_APPLICATION(application)); !built.ok()) {
        (void)std::fprintf(stderr, "error while running the application: %s\n",
                           built.error().display().c_str());
        shell->status = 1;
        g_application_quit(application);
    }
}

}  // namespace

int run(const RunOptions& options) {
    ignore_file_size_limit_signal();
    // Opened here rather than by the application's startup, which would end the process with
    // GTK's own message.
    if (!gtk_init_check(nullptr, nullptr)) {
        (void)std::fprintf(stderr,
                           "error while running the application: cannot open the display\n");
        return 1;
    }
    Shell shell{.options = options, .settings = Settings::from_build()};
    // Launchers driven by WebDriver run side by side, each with its own home folder, so they do
    // not claim the name. Without a session bus GApplication runs every start on its own.
    const GApplicationFlags flags =
        options.automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS;
    // The bundle identifier names the launcher on the bus, as it names its data folder; one that
    // is no valid bus name (a misconfigured build) leaves every start on its own.
    const char* id = shell.settings.bundle_identifier.c_str();
    GObjectPtr<GtkApplication> application(
        gtk_application_new(g_application_id_is_valid(id) ? id : nullptr, flags));
    g_signal_connect(application.get(), "startup", G_CALLBACK(on_startup), &shell);
    g_signal_connect(application.get(), "activate", G_CALLBACK(on_activate), &shell);
    // No arguments: the launcher takes none, and GApplication would otherwise parse its own.
    const int status = g_application_run(G_APPLICATION(application.get()), 0, nullptr);
    if (status != 0) return status;
    if (shell.status != 0) return shell.status;
    // Closing the window ends the process and every task with it; nothing is saved on exit.
    (void)std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace torva
