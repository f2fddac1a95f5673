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

// A source already open, with the folder and name it was opened by.
struct OpenedSource {
    int file = -1;
    int folder = -1;  // AT_FDCWD when `name` is a whole path
    const char* name = "";
};

struct PlaceOpenedFile {
    OpenedSource from;
    std::filesystem::path to;  // must not exist yet
    unsigned mode = 0644;
};

// As place_file, from a file already open: the placed file is always that one. A name that has
// come to lead to another file is never linked; its bytes are copied from the open file instead.
Outcome<Placement> place_opened_file(const PlaceOpenedFile& request);

// The byte copy alone, for a caller that must not share anything with `from`.
Status copy_file_bytes(const PlaceFile& request);

}  // namespace torva
