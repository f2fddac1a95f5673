// Times a pause: from raising the install's cancel signal to download_and_install's answer,
// while the archive is arriving and while it is being unpacked, ten times each.
//   cancel_cost URL SHA256 SIZE PHASE   (PHASE: download or unpack; HOME and PATH set by the
//   caller)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "install/download_and_install.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct NoLinks final : torva::LinkOpener {
    torva::Result<torva::Unit, std::string> open(const std::string&) override {
        return torva::Unit{};
    }
};

// Raises the signal once the download passes a quarter of the archive.
struct PauseAtQuarter final : torva::EventSink {
    torva::CancelSignal* signal = nullptr;
    bool armed = false;
    Clock::time_point raised_at;
    void emit(std::string_view, const torva::Json& payload) override {
        if (!armed || payload["phase"] != "download") return;
        const auto bytes = payload["bytes"].get<std::uint64_t>();
        const auto total = payload["total"].get<std::uint64_t>();
        if (total > 0 && bytes * 4 >= total) {
            armed = false;
            raised_at = Clock::now();
            signal->raise();
        }
    }
};

bool unpacking(const std::filesystem::path& staging) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(staging, ignored))
        if (entry.is_regular_file(ignored)) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: cancel_cost URL SHA256 SIZE download|unpack\n");
        return 2;
    }
    const std::string phase = argv[4];
    torva::Manifest manifest;
    manifest.project = "torva";
    manifest.channel = "bench";
    manifest.latest_version = "1.0.0";
    manifest.build_id = "b";
    manifest.client.mac = torva::PlatformBuild{argv[1], argv[2], std::stoull(argv[3]), "Torva.app"};
    manifest.server = torva::ServerInfo{"s", "127.0.0.1", 1};

    PauseAtQuarter sink;
    NoLinks opener;
    torva::AppContext context(torva::Settings::from_build(), sink, opener);
    torva::CancelSignal signal;
    sink.signal = &signal;
    torva::InstallOptions options;
    options.cancel = &signal;
    const auto staging = *context.folders.staging_dir();
    std::vector<double> millis;
    for (int round = 0; round < 10; ++round) {
        signal.clear();
        if (phase == "download") {
            // Each round starts from nothing, so each pauses a flowing transfer.
            std::filesystem::remove_all(*context.folders.cache_root_dir());
            sink.armed = true;
            auto answer = torva::download_and_install(context, manifest, "bench", options);
            const auto took = Clock::now() - sink.raised_at;
            if (answer.ok() || !answer.error().is_cancellation()) return 1;
            millis.push_back(std::chrono::duration<double, std::milli>(took).count());
            continue;
        }
        // The archive is kept whole after the first round, so every round goes straight to
        // unpacking.
        auto running = std::async(std::launch::async, [&] {
            return torva::download_and_install(context, manifest, "bench", options);
        });
        while (!unpacking(staging)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto asked = Clock::now();
        signal.raise();
        auto answer = running.get();
        const auto took = Clock::now() - asked;
        if (answer.ok() || !answer.error().is_cancellation()) return 1;
        millis.push_back(std::chrono::duration<double, std::milli>(took).count());
    }
    std::sort(millis.begin(), millis.end());
    std::printf("%s: median %.1f ms, min %.1f, max %.1f over %zu pauses\n", phase.c_str(),
                (millis[4] + millis[5]) / 2, millis.front(), millis.back(), millis.size());
    return 0;
}
