#pragma once

// Chunked releases for tests, made here rather than by the release tool so a test decides every
// chunk boundary: a zip whose chunked entries are stored, or deflated with a full flush at each
// boundary (each chunk's compressed bytes inflate alone), the file list naming each entry's
// table, and the companion holding the tables. Shared by every test of chunked updates: the
// table and planning tests and the update road's.

#include <cstdint>
#include <string>
#include <vector>

#include "install/release/manifest.hpp"
#include "support/fault_server.hpp"

namespace torva::test {

enum class EntryMethod { stored, deflate };

// One file of the build. Folders on its path are made as entries of their own, before it.
struct ChunkedFile {
    std::string path;
    std::string content;
    // Its chunks' lengths in file order, adding up to the content's size; empty: not chunked.
    std::vector<std::uint32_t> chunks{};
    EntryMethod method = EntryMethod::deflate;
    unsigned mode = 0644;
};

// Lengths of `each` bytes, the last one shorter, covering `size` bytes.
std::vector<std::uint32_t> fixed_chunks(std::size_t size, std::uint32_t each);

// What one chunked file became in the archive.
struct MadeEntry {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
    std::uint64_t data_offset = 0, data_length = 0;
    EntryMethod method = EntryMethod::deflate;
    unsigned mode = 0644;
    bool folder = false;
    // Chunked files: their table's place in the companion, its bytes' digest, and each chunk's
    // compressed length in file order.
    std::uint64_t table_offset = 0, table_length = 0;
    std::string table_sha256;
    std::vector<std::uint32_t> compressed{};
};

struct ChunkedArchive {
    std::string zip;
    std::string companion;  // every chunked entry's table, in list order
    std::vector<MadeEntry> entries;
    std::uint64_t unpacked_bytes = 0;

    [[nodiscard]] const MadeEntry& entry(const std::string& path) const;
};

ChunkedArchive make_chunked_archive(const std::vector<ChunkedFile>& files);

// The list the release tool would publish for the archive (one entry a line), naming the
// companion at `companion_url`; with no chunked entry it has no "chunkTables".
std::string chunked_file_list(const ChunkedArchive& archive, const std::string& companion_url);

// A chunked release on loopback hosts: the zip at /file and the list at /files.json of
// `server`, the companion at /file of `companion_host` (which answers ranges), and a manifest
// (unsigned) offering them.
struct ChunkedBuild {
    ChunkedBuild(const std::vector<ChunkedFile>& files, const std::string& version,
                 const std::string& build_id);
    ChunkedArchive archive;
    FaultServer server;
    FaultServer companion_host;
    std::string list;
    Manifest manifest;
};

}  // namespace torva::test
