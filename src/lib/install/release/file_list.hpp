#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel_signal.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace torva {

// A build's file list, as the release tool publishes it beside the manifest: every entry of the
// build's zip, with each file's digest and where its compressed bytes lie in the zip, so that an
// update can fetch just the entries that changed.
enum class EntryType { file, dir, link };

enum class ZipMethod : int { stored = 0, deflate = 8 };

struct ZipData {
    std::uint64_t offset = 0;  // the first byte of the entry's compressed data in the zip
    std::uint64_t length = 0;  // its compressed size
    ZipMethod method = ZipMethod::stored;
};

// A chunk table is records of this many bytes, one per chunk, and no chunk is longer than
// kMaxChunkLength (release/chunk_table.hpp reads them).
inline constexpr std::uint64_t kChunkRecordBytes = 40;
inline constexpr std::uint64_t kMaxChunkLength = std::uint64_t{1} << 20;

// Where one chunked entry's chunk table lies in the release's companion file, and its digest.
struct TableRef {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::string sha256;  // of the table's bytes, lower case
};

// The release's companion file: every chunked entry's table, one after the other.
struct CompanionRef {
    std::string url;
    std::string sha256;  // lower case
    std::uint64_t size_bytes = 0;
};

struct ListedEntry {
    std::string path;  // relative to the build's folder, in the normal form ("a/b", no "." or "")
    EntryType type = EntryType::file;
    unsigned mode = 0;  // permission bits as the unpacker leaves them (at most 0755)
    std::uint64_t size = 0;
    std::string sha256;  // lower case; files only
    ZipData data;        // files only
    std::string target;  // links only
    // Files cut into content-defined chunks: where their table lies in the companion.
    std::optional<TableRef> chunks;
};

struct FileList {
    std::string archive_sha256;
    std::uint64_t archive_size_bytes = 0;
    std::uint64_t unpacked_bytes = 0;
    std::vector<ListedEntry> entries;
    std::optional<CompanionRef> chunk_tables;  // present when an entry has chunks
};

// A published list is refused past this size before it is read.
inline constexpr std::uint64_t kMaxFileListBytes = std::uint64_t{64} << 20;

// Reads a list strictly (format 1), and refuses one whose entries the unpacker would refuse: an
// absolute or climbing path, a link out of the build, a path through a link or a file, a path
// given twice, compressed data outside the archive; and a chunk table outside the companion, of
// a length no table of its entry can have, or without a companion named at all.
// A raised `stop` (a pause) ends the reading within a few thousand entries, with
// "install: cancelled".
Outcome<FileList> parse_file_list(std::string_view bytes, const CancelSignal* stop = nullptr);

// The list as JSON again, in the published form, for keeping beside the installed build.
Json encode_file_list(const FileList& list);

}  // namespace torva
