// A changed file rebuilt from the installed build's chunks: each copied chunk is hashed against
// its table on the checker's thread, after it was written, so a chunk that does not match must
// still fail the file with the integrity kind, naming the source and offset, and leave nothing
// staged, wherever in the file it lies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "install/unpack/rebuilt_file.hpp"
#include "io/unique_fd.hpp"
#include "support/game_builds.hpp"
#include "support/temp_dir.hpp"

namespace torva {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kChunks = 8;
constexpr std::uint32_t kChunkBytes = 64 * 1024;

struct Rebuild {
    std::string bytes = test::random_bytes(kChunks * kChunkBytes, 35);
    std::size_t fetched;  // the one chunk not copied from the installed build
    ListedEntry entry;
    ChunkTable table;
    ChunkedRebuild plan;

    explicit Rebuild(std::size_t fetched_chunk = 5) : fetched(fetched_chunk) {
        entry = {.path = "data/big.bin",
                 .mode = 0644,
                 .size = bytes.size(),
                 .sha256 = test::sha256_hex(bytes)};
        for (std::size_t i = 0; i < kChunks; ++i) {
            const std::uint64_t offset = i * kChunkBytes;
            table.chunks.push_back({.length = kChunkBytes,
                                    .compressed_length = kChunkBytes,
                                    .sha256 = test::sha256_hex(piece(i)),
                                    .offset = offset,
                                    .archive_offset = offset});
            ChunkStep step{.chunk = i};
            if (i != fetched) step.copy = ChunkSource{.path = "old/big.bin", .offset = offset};
            plan.steps.push_back(step);
        }
        plan.entry = &entry;
        plan.table = &table;
    }
    [[nodiscard]] std::string piece(std::size_t i) const {
        return bytes.substr(i * kChunkBytes, kChunkBytes);
    }
};

// The installed build, its chunk `damaged` (if any) with a byte flipped.
struct Installed {
    test::TempDir dir;
    std::string bytes;
    UniqueFd root;

    Installed(const Rebuild& r, std::optional<std::size_t> damaged) : bytes(r.bytes) {
        if (damaged) bytes[(*damaged * kChunkBytes) + 17] ^= 1;
        fs::create_directories(dir / "installed/old");
        test::write_file(dir / "installed/old/big.bin", bytes);
        root = UniqueFd(::open((dir / "installed").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    [[nodiscard]] fs::path staged() const { return dir / "staged/data/big.bin"; }
    // The display text of the mismatch in chunk `chunk`.
    [[nodiscard]] std::string mismatch(const Rebuild& r, std::size_t chunk) const {
        const std::size_t at = chunk * kChunkBytes;
        return "integrity: old/big.bin at " + std::to_string(at) + ": expected sha256 " +
               r.table.chunks[chunk].sha256 + ", got " +
               test::sha256_hex(bytes.substr(at, kChunkBytes));
    }
};

// Rebuilds the file as the chunk road does: the fetched chunk, then the rest, `between` run
// after the fetched chunk is in.
Status rebuild(
    const fs::path& staged, const Rebuild& r, ChunkSources& sources,
    const std::function<void()>& between = [] {}) {
    TORVA_TRY_ASSIGN(file, RebuiltFile::create(staged, r.plan, sources));
    TORVA_TRY(file.fetched(r.fetched, r.piece(r.fetched)));
    between();
    return file.finish();
}

TEST(RebuiltFile, a_copied_chunk_that_does_not_match_fails_the_file_and_leaves_nothing_staged) {
    // A chunk before the fetched one may be caught at its hand-over or at the end; the last
    // only at the end, once every block was checked.
    for (const std::optional<std::size_t> damaged :
         {std::optional<std::size_t>{}, std::optional<std::size_t>{0},
          std::optional<std::size_t>{3}, std::optional<std::size_t>{kChunks - 1}}) {
        SCOPED_TRACE(damaged ? "chunk " + std::to_string(*damaged) : "no chunk damaged");
        const Rebuild r;
        const Installed installed(r, damaged);
        ASSERT_TRUE(installed.root.valid());
        ChunkSources sources(installed.root.get(), nullptr);

        const Status rebuilt = rebuild(installed.dir / "staged", r, sources);
        const fs::path staged = installed.staged();
        if (!damaged) {
            ASSERT_TRUE(rebuilt.ok()) << rebuilt.error().display();
            EXPECT_EQ(test::read_file(staged), r.bytes);
            EXPECT_EQ(fs::status(staged).permissions(), fs::perms(0644));
            continue;
        }
        ASSERT_FALSE(rebuilt.ok());
        EXPECT_EQ(rebuilt.error().kind(), ErrorKind::integrity);
        EXPECT_EQ(rebuilt.error().display(), installed.mismatch(r, *damaged));
        EXPECT_FALSE(fs::exists(staged)) << "a file with an unchecked chunk was left staged";
    }
}

// The damage comes first in the file, so it is the reason given, though the checker may still
// hold the damaged chunk when the pause stops the next read.
TEST(RebuiltFile, a_pause_after_a_damaged_chunk_fails_with_the_damage) {
    const Rebuild r(1);
    const Installed installed(r, 0);
    ASSERT_TRUE(installed.root.valid());
    CancelSignal pause;
    ChunkSources sources(installed.root.get(), &pause);

    const Status rebuilt =
        rebuild(installed.dir / "staged", r, sources, [&pause] { pause.raise(); });
    ASSERT_FALSE(rebuilt.ok());
    EXPECT_EQ(rebuilt.error().display(), installed.mismatch(r, 0));
    EXPECT_FALSE(fs::exists(installed.staged()));
}

}  // namespace
}  // namespace torva
