#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "install/chunk_plan.hpp"
#include "install/fetch/background_sha256.hpp"
#include "install/release/chunk_table.hpp"

namespace torva {

// Hashes the copied chunks of one rebuilt file against their table on a thread of its own, so
// that reading and writing the next chunk runs beside it, then hands every block on, in the order
// given, to the whole file's digest. Blocks are handed over whole and come back as spare buffers;
// at most `kQueuedBlocks` wait at a time. The first chunk that does not match is kept and given
// back at the next hand-over or at `drain`; nothing after it reaches the digest.
class ChunkChecker {
  public:
    // `digest` outlives the checker; only the checker's thread feeds it while blocks are queued.
    explicit ChunkChecker(BackgroundSha256& digest);
    ~ChunkChecker();
    ChunkChecker(const ChunkChecker&) = delete;
    ChunkChecker& operator=(const ChunkChecker&) = delete;

    // A copied chunk read from `source` (both kept by the caller until `drain`): checked, then
    // fed to the digest. Leaves `block` holding a buffer to fill next. Fails with the first
    // mismatch found so far.
    Status copied(std::string& block, const ChunkSource& source, const Chunk& chunk);
    // A block already checked (a fetched chunk): fed to the digest after the ones before it.
    Status checked(std::string& block);
    // Waits for every block handed over; the first mismatch, if any.
    Status drain();

    static constexpr std::size_t kQueuedBlocks = 2;

  private:
    struct Queued {
        std::string block;
        const ChunkSource* source = nullptr;  // with `chunk`, null when already checked
        const Chunk* chunk = nullptr;
    };

    Status hand_over(Queued queued, std::string& block);
    void run();
    void check_and_feed(Queued& queued, bool failed, std::optional<LauncherError>& mismatch);

    BackgroundSha256* digest_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Queued> queue_;
    std::vector<std::string> spare_;
    std::optional<LauncherError> mismatch_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace torva
