#include "install/extract.hpp"

#include "io/child_process.hpp"
#include "io/fd_io.hpp"
#include "core/utf8.hpp"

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

}  // namespace

Status extract_zip(const std::filesystem::path& archive, const std::filesystem::path& destination,
                   const std::string& platform_key) {
    if (platform_key != "mac") {
        return LauncherError::install("extract not implemented for platform " + platform_key +
                                      " on this host");
    }
    SpawnOptions options;
    options.program = "ditto";
    options.args = {"-x", "-k", archive.string(), destination.string()};
    auto child = ChildProcess::spawn(options);
    if (!child.ok()) return LauncherError::io(child.error());

    // Drained to the end rather than closed: an unpacker that warns must not die of a broken pipe.
    UniqueFd errors = child->take_stderr();
    auto said = read_tail(errors.get(), kKeptErrorOutput);
    auto ended = child->wait();
    if (!ended.ok()) return LauncherError::io(ended.error());
    if (ended->raw == 0) return ok_status();
    std::string message = "extraction failed (exit " + exit_code_text(*ended) + ")";
    if (said.ok()) {
        if (auto reason = last_line(std::move(said).value()); !reason.empty())
            message += ": " + reason;
    }
    return LauncherError::install(message);
}

}  // namespace torva
