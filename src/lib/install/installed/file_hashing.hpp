#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/cancel_signal.hpp"
#include "core/error.hpp"
#include "io/open_beneath.hpp"

namespace torva {

// What reading one file found.
struct FileDigest {
    Reached reached = Reached::missing;  // file only when it was read to its end
    std::string sha256;                  // lower case, when reached is file
    unsigned mode = 0;                   // its permission bits, when reached is file
    FileIdentity identity;               // which file was read, when reached is file
};

struct HashFiles {
    int folder = -1;                 // an open folder every path lies below
    std::vector<std::string> paths;  // relative to `folder`, in the normal form
    // Called on the calling thread now and then with the bytes hashed so far, and once at the end.
    std::function<void(std::uint64_t hashed)> progress;
    // Raised: every thread stops at its next block, and the answer is "install: cancelled".
    const CancelSignal* cancel = nullptr;
};

// Hashes every file with one thread per core (at least two), each thread a whole file at a time,
// so a build of many files keeps every core reading. No link is followed on the way to a file or
// at its end, and only regular files are opened: a link, a folder on the way that is a link, a
// FIFO, socket or device is answered as what it is, unread. Answers in the order of `paths`.
Outcome<std::vector<FileDigest>> hash_files(const HashFiles& request);

}  // namespace torva
