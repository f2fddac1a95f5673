#pragma once

#include <archive.h>

#include <memory>

namespace torva::ditto {

struct ReadFree {
    void operator()(archive* handle) const { archive_read_free(handle); }
};

// Freeing a disk writer closes it first, which applies the folder modes and times it deferred.
struct WriteFree {
    void operator()(archive* handle) const { archive_write_free(handle); }
};

using ReadHandle = std::unique_ptr<archive, ReadFree>;
using WriteDiskHandle = std::unique_ptr<archive, WriteFree>;

}  // namespace torva::ditto
