#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <vector>

#include "install/chunk_plan.hpp"
#include "install/fetch/chunk_sink.hpp"
#include "install/unpack/chunk_sources.hpp"
#include "install/unpack/rebuilt_file.hpp"

namespace torva {

// The files an update rebuilds chunk by chunk, taking their fetched chunks as the range fetch
// hands them over. A file is open only while its fetched chunks arrive: it is finished with its
// last one, and the files with nothing to fetch are built by `finish_rest`.
class ChunkRebuilds final : public ChunkSink {
  public:
    ChunkRebuilds(const std::vector<ChunkedRebuild>& rebuilds, std::filesystem::path staged,
                  ChunkSources& sources);

    [[nodiscard]] const ChunkTable* table_of(const ListedEntry& entry) const override;
    Status take(const FetchPiece& piece, std::string_view bytes) override;
    // Builds every file not finished yet; each file must be whole and listed.
    Status finish_rest();

  private:
    Status finish(std::size_t rebuild);

    const std::vector<ChunkedRebuild>& rebuilds_;
    std::filesystem::path staged_;
    ChunkSources& sources_;
    std::unordered_map<const ListedEntry*, std::size_t> by_entry_;
    std::vector<std::optional<RebuiltFile>> open_;
    std::vector<std::size_t> fetches_left_;
    std::vector<bool> finished_;
};

}  // namespace torva
