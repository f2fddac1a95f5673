#pragma once

#include <string_view>
#include <vector>

#include "install/release/file_list.hpp"

namespace torva {

// A file of the next build that the installed build holds with the same digest and size: at the
// same path, or under others (renamed, moved or duplicated).
struct HeldFile {
    const ListedEntry* entry = nullptr;
    // The installed paths that hold it, its own path first when the installed build has it
    // there, the others in the installed list's order.
    std::vector<std::string_view> held_at;
};

// The next build's files against the installed build's list, by the lists alone.
struct FileDiff {
    std::vector<HeldFile> held;  // kept when one of their installed files is still as placed
    std::vector<const ListedEntry*> changed;  // every other file, added ones included
};

// Both in the next list's order; the paths are the installed list's. Reads no file.
FileDiff diff_file_lists(const FileList& next, const FileList& installed);

}  // namespace torva
