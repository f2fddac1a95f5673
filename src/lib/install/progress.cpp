/*
 * Reports how far an install or a check has come, as "install-progress" events. The ProgressNote
 * functions build the Korean messages that can go with the numbers, and emit_progress puts phase,
 * byte counts and message into one JSON payload and sends it. It returns nothing, so a caller does
 * not learn whether the event got through.
 */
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

// retrying(2, 5) ends in "(2/5)".
ProgressNote ProgressNote::retrying(int attempt, int attempts) {
    return ProgressNote("다시 시도 중 (" + std::to_string(attempt) + "/" +
                        std::to_string(attempts) + ")");
}

ProgressNote ProgressNote::checking_digest() {
    return ProgressNote("sha256 검증");
}
ProgressNote ProgressNote::digest_matches() {
    return ProgressNote("sha256 OK");
}
ProgressNote ProgressNote::checking_installed_files() {
    return ProgressNote("설치된 파일 검사 중");
}
ProgressNote ProgressNote::checking_files() {
    return ProgressNote("파일 검사 중");
}

ProgressNote ProgressNote::unpacking() {
    return ProgressNote("압축 해제 중");
}
ProgressNote ProgressNote::unpacked() {
    return ProgressNote("압축 해제 완료");
}
ProgressNote ProgressNote::placing_unchanged_files() {
    return ProgressNote("변경 없는 파일 정리 중");
}

ProgressNote ProgressNote::installed() {
    return ProgressNote("설치 완료");
}

void emit_progress(const AppContext& context, InstallPhase phase, std::uint64_t bytes,
                   std::uint64_t total, const std::optional<ProgressNote>& note) {
    Json payload = Json::object();
    payload["phase"] = phase_name(phase);
    payload["bytes"] = bytes;
    payload["total"] = total;
    // Without a note the key is still there, as null, so the payload has the same four keys either
    // way.
    payload["message"] = note ? Json(note->text()) : Json(nullptr);
    // The payload is built before the try, so only what emit throws is swallowed.
    try {
        context.events.emit("install-progress", payload);
    } catch (
        ...) {  // NOLINT(bugprone-empty-catch): an event the page misses must not fail the install
    }
}

}  // namespace torva
