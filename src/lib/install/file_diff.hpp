#pragma once

#include <vector>

#include "install/release/file_list.hpp"

namespace torva {

// The next build's files against the installed build's list, by the lists alone.
struct FileDiff {
    // Files the installed build has at the same path with the same digest and size: kept when
    // they are still as placed.
    std::vector<const ListedEntry*> same;
    std::vector<const ListedEntry*> changed;  // every other file, added ones included
};

// Both in the next list's order. Reads no file.
FileDiff diff_file_lists(const FileList& next, const FileList& installed);

}  // namespace torva
