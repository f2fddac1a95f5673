#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "install/chunk_plan.hpp"
#include "install/fetch/background_sha256.hpp"
#include "install/unpack/chunk_checker.hpp"
#include "install/unpack/chunk_sources.hpp"
#include "io/unique_fd.hpp"

namespace torva {

// One changed file written in the staged folder chunk by chunk, in file order: the chunks the
// installed build holds copied from it, the others as they are fetched. Three threads share the
// work: this one reads and writes, a checker hashes each copied chunk against the table, and the
// whole file's digest, checked against the list at the end, takes each block from the checker.
// A copied chunk that does not match fails the next hand-over or `finish`; the file is created
// new (never through a link) and removed again unless finished whole with every chunk checked.
class RebuiltFile {
  public:
    static Outcome<RebuiltFile> create(const std::filesystem::path& staged,
                                       const ChunkedRebuild& plan, ChunkSources& sources);
    RebuiltFile(RebuiltFile&&) noexcept;
    RebuiltFile& operator=(RebuiltFile&&) = delete;
    RebuiltFile(const RebuiltFile&) = delete;
    RebuiltFile& operator=(const RebuiltFile&) = delete;
    ~RebuiltFile();

    // Fetched chunk `chunk`, already checked: the copied chunks before it are written first.
    // Fetched chunks come in file order.
    Status fetched(std::size_t chunk, std::string_view bytes);
    // Writes the copied chunks left; fails with the integrity kind, naming the file, unless it is
    // then exactly the listed one. Sets its mode.
    Status finish();

  private:
    RebuiltFile(const ChunkedRebuild& plan, ChunkSources& sources, std::filesystem::path path,
                UniqueFd file);
    // Copies the steps from the next one up to the first fetched one (or the end). A chunk
    // whose write fails is hashed here, as a mismatch in it comes before the failure.
    Status copy_up_to_fetched();
    Status write_fetched(std::size_t chunk, std::string_view bytes);
    // A failure met while the checker still held earlier chunks gives way to their mismatch:
    // the reason given is the first thing wrong in file order (a damaged installed chunk, not
    // the pause or the full disk met after it).
    Status mismatch_first(Status status);
    // Writes `block_`, counting it against the listed size.
    Status write_block();

    const ChunkedRebuild* plan_;
    ChunkSources* sources_;
    std::filesystem::path path_;
    UniqueFd file_;
    std::unique_ptr<BackgroundSha256> digest_;  // a thread of its own, so kept in place
    std::unique_ptr<ChunkChecker> checker_;     // feeds `digest_`, so declared (and ends) after it
    std::string block_;                         // the chunk being written
    std::size_t next_step_ = 0;
    std::uint64_t written_ = 0;
    bool finished_ = false;
};

}  // namespace torva
