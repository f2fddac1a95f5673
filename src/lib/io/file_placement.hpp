#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace torva {

// How a file came to be at its new place, cheapest first.
enum class Placement {
    clone,      // a copy-on-write clone: new file, shared blocks (FICLONE; clonefile on macOS)
    hard_link,  // the same file under a second name
    copy,       // the bytes copied
};

struct PlaceFile {
    std::filesystem::path from;
    std::filesystem::path to;  // must not exist yet
    unsigned mode = 0644;      // the permission bits the placed file must have
};

// Places a copy of `from` at `to` by the cheapest way the file system allows. A hard link is
// taken only when `from` already has the wanted mode, since a link shares it; when cloning and
// linking are both refused, the bytes are copied.
Outcome<Placement> place_file(const PlaceFile& request);

// The byte copy alone, for a caller that must not share anything with `from`.
Status copy_file_bytes(const PlaceFile& request);

}  // namespace torva
