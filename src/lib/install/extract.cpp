#include "install/extract.hpp"

#include "core/child_process.hpp"
#include "core/fd_io.hpp"

namespace torva {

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
    (void)read_to_end(errors.get());
    auto ended = child->wait();
    if (!ended.ok()) return LauncherError::io(ended.error());
    if (ended->raw != 0)
        return LauncherError::install("extraction failed (exit " + exit_code_text(*ended) + ")");
    return ok_status();
}

}  // namespace torva
