#include "shell/run.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <exception>
#include <memory>

#include "io/signals.hpp"
#include "shell/launcher_app.hpp"

namespace torva {

int run(const RunOptions& options) {
    ignore_file_size_limit_signal();
    std::unique_ptr<LauncherApp> app;
    try {
        app = std::make_unique<LauncherApp>(Settings::from_build(),
                                            options.automation ? Automation::on : Automation::off);
    } catch (const std::exception& e) {
        (void)std::fprintf(stderr, "building the application context failed during creation: %s\n",
                           e.what());
        return 101;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        (void)std::fprintf(stderr,
                           "error while running the application: cannot open the display\n");
        return 1;
    }
    if (auto built = app->build(); !built.ok()) {
        (void)std::fprintf(stderr, "error while running the application: %s\n",
                           built.error().display().c_str());
        return 1;
    }
    gtk_main();
    // Closing the window ends the process and every task with it; nothing is saved on exit.
    (void)std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace torva
