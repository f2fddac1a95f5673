/*
 * Wires an AppContext to a temporary HOME and recording ports, so tests can inspect its files,
 * events and opened links.
 */
#pragma once

#include <filesystem>

#include "core/app_context.hpp"
#include "support/recording_ports.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace torva::test {

// A launcher context over a fresh HOME, with recording event and opener ports.
struct TestApp {
    TestApp() : TestApp(Settings::from_build()) {}
    explicit TestApp(Settings settings)
        : home_env("HOME", home.path().string()), context(std::move(settings), sink, opener) {}

    [[nodiscard]] std::filesystem::path app_data() const {
        return home.path() / "Library/Application Support/com.torva.launcher";
    }
    [[nodiscard]] std::filesystem::path record() const { return app_data() / "launcher.json"; }
    [[nodiscard]] std::filesystem::path versions() const { return app_data() / "versions"; }

    // Order matters: HOME must point at the folder before the context is built, and the context
    // goes before HOME is restored and the folder removed.
    TempDir home;
    ScopedEnv home_env;
    RecordingSink sink;
    RecordingOpener opener;
    AppContext context;
};

}  // namespace torva::test
