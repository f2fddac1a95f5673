#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "install/sha256.hpp"

namespace torva {

// A SHA-256 digest computed on a thread of its own, so that hashing a download runs beside
// receiving and writing it instead of between them. Blocks are handed over whole (no copy) and
// come back empty for reuse; at most `kQueuedBlocks` wait at a time, so memory stays bounded and
// a fast link simply waits for the hash.
class BackgroundSha256 {
  public:
    BackgroundSha256();
    ~BackgroundSha256();
    BackgroundSha256(const BackgroundSha256&) = delete;
    BackgroundSha256& operator=(const BackgroundSha256&) = delete;

    // Takes the block's bytes and leaves it holding an empty buffer to fill next.
    void feed(std::string& block);
    // Waits for every block fed so far, then gives the digest; the next block starts a new one.
    std::string finish_hex();
    // Drops whatever was fed: the next block starts a new digest.
    void restart();

    static constexpr std::size_t kQueuedBlocks = 2;

  private:
    void run();
    void wait_until_idle(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> queue_;
    std::vector<std::string> spare_;
    bool busy_ = false;
    bool stopping_ = false;
    Sha256 digest_;
    std::thread worker_;
};

}  // namespace torva
