#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace torva {

// What may become of a removed folder that is a mount point (a disk the player gave it).
enum class MountedRoot { must_go, may_stay_empty };

struct TreeRemoval {
    std::filesystem::path root;
    MountedRoot mounted = MountedRoot::must_go;
};

// Removes the root and everything below it; a root that is not there is already removed, and a
// root that is a link goes as a link (nothing is followed). Every folder on the way first gets
// its owner's read, write and search bits: a build may have been unpacked with folders its owner
// could not empty, and those would otherwise stay for good. A removal that still fails names the
// path that would not go and the system's reason.
Status remove_tree(const TreeRemoval& removal);

// Removes one file, link or empty folder; one that is not there is already removed. A failure names
// the path and the system's reason.
Status remove_file(const std::filesystem::path& path);

}  // namespace torva
