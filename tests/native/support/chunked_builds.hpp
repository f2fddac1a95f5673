#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "install/release/manifest.hpp"
#include "support/fault_server.hpp"

namespace torva::test {

// Files of at least this size are cut into chunks, as the release tool cuts them.
inline constexpr std::size_t kChunkedFileBytes = std::size_t{4} << 20;

// Content-defined cut points (a gear hash, normalized: 64 KiB to 1 MiB, about 256 KiB), so that
// bytes inserted or removed move the cuts near them only. The launcher never chunks: these tests
// need cuts that agree between two builds, not the release tool's exact ones.
std::vector<std::size_t> chunk_lengths(std::string_view content);

// One chunk as the table gives it, with where it lies in the file and in the zip.
struct MadeChunk {
    std::uint32_t length = 0;
    std::uint32_t compressed_length = 0;
    std::string sha256;
    std::uint64_t offset = 0;
    std::uint64_t archive_offset = 0;
};

struct MadeEntry {
    std::string path;
    bool stored = false;
    std::uint64_t data_offset = 0;
    std::uint64_t data_length = 0;
    std::vector<MadeChunk> chunks;  // empty: not chunked
    std::string table;              // the table's bytes (40 per chunk)
};

// A zip as the release tool makes it for chunked updates: entries in name order (folders before
// what they hold), every file of kChunkedFileBytes or more cut into chunks and deflated with a
// full flush at each cut (stored when deflating saves less than 3 %), others whole; and the
// companion, every chunked entry's table in order. Files that start with "#!" or are named in
// `programs` are programs.
struct ChunkedZip {
    std::string zip;
    std::string companion;
    std::vector<MadeEntry> entries;  // files only, in zip order

    [[nodiscard]] const MadeEntry& entry(const std::string& path) const;
};
ChunkedZip make_chunked_zip(const std::map<std::string, std::string>& files,
                            const std::set<std::string>& programs = {});

// The release's list: the release tool's list of the zip, with each chunked entry's table
// reference and the companion's at `companion_url`.
std::string chunked_file_list(const std::filesystem::path& work, const ChunkedZip& made,
                              const std::string& companion_url);

// A chunked release on one host: the zip at "/file", the companion at "/torva.chunks" and the
// list at "/files.json", and the manifest that offers them.
struct ChunkedRelease {
    ChunkedRelease(const std::filesystem::path& work,
                   const std::map<std::string, std::string>& files, const std::string& version,
                   const std::string& build_id);
    ChunkedZip made;
    std::string list;
    FaultServer server;
    Manifest manifest;

    // The requests for the archive, and the "a-b" ranges they asked for ("" for a whole GET).
    [[nodiscard]] std::vector<SeenRequest> archive_requests() const;
    [[nodiscard]] std::vector<std::string> archive_ranges() const;
    [[nodiscard]] std::size_t archive_bytes_sent() const;
    [[nodiscard]] std::vector<SeenRequest> requests_for(const std::string& target) const;
    // Serves another list (a test's own), announced by its own digest.
    void serve_list(const std::string& bytes);
};

// Bytes that deflate well but are not all alike: words of a made-up tongue, from a seed.
std::string compressible_bytes(std::size_t size, std::uint64_t seed);

}  // namespace torva::test
