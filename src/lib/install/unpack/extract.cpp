#include "install/unpack/extract.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "core/utf8.hpp"
#include "io/child_process.hpp"
#include "io/error_tail.hpp"
#include "io/own_path.hpp"

namespace torva {

namespace {

// An unpacker can warn without end; only the end of what it says is kept, and of that only the
// last line reaches the player: that is where an unpacker says why it stopped.
constexpr std::size_t kKeptErrorOutput = std::size_t{64} * 1024;
constexpr std::size_t kShownReason = 1024;

std::string last_line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    auto start = text.rfind('\n');
    std::string line = start == std::string::npos ? text : text.substr(start + 1);
    if (line.size() > kShownReason) line = "…" + line.substr(line.size() - kShownReason);
    return to_utf8_lossy(line);
}

// An installed launcher unpacks with the unpacker installed with it, in ../libexec/torva beside its
// bin folder, before any on the search path: the search path is the player's and may hold any
// program named ditto. A launcher run from its build folder has none there.
std::string unpacker_program() {
    if (auto self = own_executable_path(); self.ok()) {
        const auto bundled =
            (self->parent_path() / ".." / "libexec" / "torva" / "ditto").lexically_normal();
        if (::access(bundled.c_str(), X_OK) == 0) return bundled.string();
    }
    return "ditto";
}

// Waits for the unpacker's end in short slices, so a pause is answered at once.
Result<ExitStatus, std::error_code> wait_watching(ChildProcess& child, const CancelSignal* cancel,
                                                  ErrorTail& said, bool& cancelled) {
    constexpr std::chrono::milliseconds kSlice{50};
    const auto slice = cancel == nullptr ? std::chrono::milliseconds::max() : kSlice;
    for (;;) {
        auto ended = child.wait_for(slice, said);
        if (!ended.ok()) return ended.error();
        if (*ended) return **ended;
        if (cancel != nullptr && cancel->raised()) {
            cancelled = true;
            ::kill(-child.pid(), SIGKILL);
        }
    }
}

}  // namespace

Status run_unpacker(const std::filesystem::path& archive, const std::filesystem::path& destination,
                    const std::string& platform_key, const CancelSignal* cancel) {
    if (platform_key != "mac") {
        return LauncherError::install("extract not implemented for platform " + platform_key +
                                      " on this host");
    }
    SpawnOptions options;
    options.program = unpacker_program();
    options.args = {"-x", "-k", archive.string(), destination.string()};
    // A group of its own, so a pause ends the unpacker and anything it started together.
    options.session = SessionMode::new_session;
    auto child = ChildProcess::spawn(options);
    if (!child.ok()) return LauncherError::io(child.error());

    // Read while it runs, so an unpacker that warns never blocks on a full pipe; once it has
    // ended, anything it started that still holds the stream is not waited for.
    ErrorTail said(kKeptErrorOutput);
    bool cancelled = false;
    auto ended = wait_watching(*child, cancel, said, cancelled);
    if (cancelled) return LauncherError::cancelled();
    if (!ended.ok()) return LauncherError::io(ended.error());
    const ExitStatus status = *ended;
    if (status.raw == 0) return ok_status();
    std::string message = "extraction failed (exit " + exit_code_text(status) + ")";
    if (auto reason = last_line(said.text()); !reason.empty()) message += ": " + reason;
    return LauncherError::install(message);
}

}  // namespace torva
