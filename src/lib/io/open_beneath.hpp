#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "io/unique_fd.hpp"

namespace torva {

// What stands at a path below a folder, found without following any link on the way or at the
// end, so that nothing outside the folder is ever read through a name inside it.
enum class Reached {
    file,          // a regular file
    folder,        // a real folder
    link,          // the path itself is a link
    special,       // a FIFO, socket or device: never opened, since opening one may block
    missing,       // nothing there, or something other than a folder on the way
    through_link,  // a folder on the way is a link
    unreadable,    // there, but the system refused to look (`error` says why)
};

// Which file a name led to, to tell later that the same one is still there.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

inline FileIdentity identity_of(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// Whether the entry found is opened too: a file for reading, a folder for looking inside.
enum class OpenFound { no, yes };

struct FoundBeneath {
    Reached reached = Reached::missing;
    UniqueFd parent;      // the folder that holds it, reached without a link, when it is there
    std::string name;     // its own name in `parent`
    struct stat info {};  // its own metadata, never a link's target (when it is there)
    UniqueFd opened;      // with OpenFound::yes, for a file or a folder
    int error = 0;        // with unreadable
};

// Opens a folder that is not itself a link, to look below it with `find_beneath`.
Outcome<UniqueFd> open_root_folder(const std::filesystem::path& folder);

// How the folders on the way are opened: by the kernel in one call (openat2 with
// RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH) where it has that call, else one part at a time with
// O_NOFOLLOW; or one part at a time whatever the kernel, which both roads must agree with.
enum class WayThere { kernel_if_it_can, part_by_part };

// Finds `relative` ("a/b/c", no "." or ".." parts, not empty) below the folder `root`. A file is
// opened only once it is known to be a regular one, and then without blocking, so a FIFO swapped
// in meanwhile cannot stall it.
FoundBeneath find_beneath(int root, std::string_view relative, OpenFound open = OpenFound::no,
                          WayThere way = WayThere::kernel_if_it_can);

}  // namespace torva
