#pragma once

#include <string>
#include <unordered_map>

#include "core/app_context.hpp"
#include "core/error.hpp"
#include "install/installed/installed_files.hpp"
#include "install/release/chunk_table.hpp"

namespace torva {

// The chunk tables of the installed build's chunked files (installed-chunks.json, beside the
// kept file list), so that an update can take unchanged chunks from the files on disk.
struct InstalledChunks {
    std::string build_id;
    std::unordered_map<std::string, ChunkTable> tables;  // by path
};

// The kept tables of the build whose kept list is `files`. Each is checked against the digest
// that list gives its path, as a table from the host would be: one that does not match, or
// whose path the list does not chunk, is none; all are none when the file is unreadable or
// another build's.
InstalledChunks read_installed_chunks(const AppContext& context, const InstalledFiles& files);
// Replaced whole and atomically, like the kept list.
Status write_installed_chunks(const AppContext& context, const InstalledChunks& chunks);
Status forget_installed_chunks(const AppContext& context);

}  // namespace torva
