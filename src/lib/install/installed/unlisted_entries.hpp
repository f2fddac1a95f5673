#pragma once

#include <string>
#include <vector>

#include "core/cancel_signal.hpp"
#include "core/error.hpp"
#include "install/release/file_list.hpp"

namespace torva {

// Every entry below the open folder `root` that `list` does not name, sorted. The walk goes only
// into real folders that the list names or that lie on the way to a listed entry, never through
// a link, and not into an unlisted folder: that folder is named for all it holds.
Outcome<std::vector<std::string>> unlisted_entries(int root, const FileList& list,
                                                   const CancelSignal* cancel);

}  // namespace torva
