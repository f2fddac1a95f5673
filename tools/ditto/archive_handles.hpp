#pragma once

#include <archive.h>

#include "core/owned.hpp"

namespace torva::ditto {

using ReadHandle = Owned<archive, archive_read_free>;
// Freeing a disk writer closes it first, which applies the folder modes and times it deferred.
using WriteDiskHandle = Owned<archive, archive_write_free>;

}  // namespace torva::ditto
