#include "install/progress.hpp"

namespace torva {

namespace {

const char* phase_name(InstallPhase phase) {
    switch (phase) {
        case InstallPhase::download:
            return "download";
        case InstallPhase::verify:
            return "verify";
        case InstallPhase::extract:
            return "extract";
        case InstallPhase::done:
            return "done";
    }
    return "download";
}

}  // namespace

void emit_progress(const AppContext& context, InstallPhase phase, std::uint64_t bytes,
                   std::uint64_t total, const std::optional<std::string>& message) {
    Json payload = Json::object();
    payload["phase"] = phase_name(phase);
    payload["bytes"] = bytes;
    payload["total"] = total;
    payload["message"] = json_or_null(message);
    try {
        context.events.emit("install-progress", payload);
    } catch (
        ...) {  // NOLINT(bugprone-empty-catch): an event the page misses must not fail the install
    }
}

}  // namespace torva
