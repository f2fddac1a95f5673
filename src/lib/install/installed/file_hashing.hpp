#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace torva {

// What reading one file found.
struct FileDigest {
    enum class Found { file, missing, unreadable } found = Found::missing;
    std::string sha256;  // lower case, when found is file
};

struct HashFiles {
    std::vector<std::filesystem::path> paths;
    // Called on the calling thread now and then with the bytes hashed so far, and once at the end.
    std::function<void(std::uint64_t hashed)> progress;
};

// Hashes every file with one thread per core (at least two), each thread a whole file at a time,
// so a build of many files keeps every core reading. Links are not followed: a link where a file
// should be is unreadable. Answers in the order of `paths`.
std::vector<FileDigest> hash_files(const HashFiles& request);

}  // namespace torva
