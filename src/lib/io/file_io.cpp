/*
 * Creates uniquely named files and folders, reads whole files and replaces a file's content in one
 * step, turning errno into a LauncherError at each failing call. A replacement goes through a
 * temporary file in the target's own folder: it is created, written, flushed, closed and renamed
 * in that order, and then the folder is flushed. Descriptors sit in UniqueFd values, so an early
 * return does not leave them open.
 */
#include "io/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "io/fd_io.hpp"
#include "io/unique_fd.hpp"

namespace torva {

namespace fs = std::filesystem;

namespace {

// mkostemp and mkdtemp write the chosen name into the pattern they are given.
std::vector<char> name_pattern(const fs::path& prefix) {
    const std::string pattern = prefix.string() + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    return name;
}

// Leaves the temporary file in place on failure; replace_file_atomically removes it.
Status write_and_rename(UniqueFd fd, const fs::path& temporary, const fs::path& path,
                        std::string_view bytes) {
    // mkostemp creates the file with mode 0600, and fchmod, unlike open, ignores the umask.
    if (::fchmod(fd.get(), 0644) != 0) return LauncherError::io_errno(errno);
    if (auto w = write_all(fd.get(), bytes); !w.ok()) return LauncherError::io(w.error());
    // The data must be on disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    if (::fsync(fd.get()) != 0) return LauncherError::io_errno(errno);
    // Closed by hand because a destructor could not report a failing close.
    if (::close(fd.release()) != 0) return LauncherError::io_errno(errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0) return LauncherError::io_errno(errno);
    return ok_status();
}

}  // namespace

Outcome<UniqueFile> create_unique_file(const fs::path& prefix) {
    std::vector<char> name = name_pattern(prefix);
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.valid()) return LauncherError::io_errno(errno);
    return UniqueFile{std::move(fd), fs::path(name.data())};
}

Outcome<fs::path> create_unique_folder(const fs::path& prefix) {
    std::vector<char> name = name_pattern(prefix);
    if (::mkdtemp(name.data()) == nullptr) return LauncherError::io_errno(errno);
    return fs::path(name.data());
}

bool exists_following_links(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

Outcome<std::string> read_whole_file(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return LauncherError::io_errno(errno);
    auto bytes = read_to_end(fd.get());
    if (!bytes.ok()) return LauncherError::io(bytes.error());
    return std::move(bytes).value();
}

Status replace_file_atomically(const fs::path& path, std::string_view bytes) {
    // For "a/conf" the prefix is "a/conf.", in the same folder and so on the same file system,
    // which rename requires.
    TORVA_TRY_ASSIGN(made,
                     create_unique_file(path.parent_path() / (path.filename().string() + ".")));
    const fs::path temporary = made.path;
    if (auto written = write_and_rename(std::move(made.fd), temporary, path, bytes);
        !written.ok()) {
        // With an error_code, a failed removal neither throws nor hides the write error.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return written;
    }
    // The rename itself must survive a crash too.
    sync_folder_entries(path.parent_path());
    return ok_status();
}

Status sync_file_system(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return LauncherError::io_errno(errno);
    // One call for a whole unpacked tree: far cheaper than a flush per file, and it reports a
    // write-back failure (EIO, ENOSPC on a thin disk) the unpacker could not have seen.
    if (::syncfs(fd.get()) != 0) return LauncherError::io_errno(errno);
    return ok_status();
}

// Best effort: a failed open or fsync is not reported to the caller.
void sync_folder_entries(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) (void)::fsync(fd.get());
}

}  // namespace torva
