/*
 * Runs a bounded queue between the thread that rebuilds a file and one worker that hashes. Callers
 * push blocks through hand_over and run takes them one at a time, so the digest sees them in
 * order. One mutex guards the queue, the spare buffers, the first mismatch and the flags, while
 * hashing happens outside it. Sources and chunks are queued as pointers, so they must stay alive
 * until drain returns.
 */
#include "install/unpack/chunk_checker.hpp"

#include "install/unpack/chunk_sources.hpp"

namespace torva {

ChunkChecker::ChunkChecker(BackgroundSha256& digest)
    : digest_(&digest), worker_([this] { run(); }) {}

ChunkChecker::~ChunkChecker() {
    {
        // Set under the lock so that the worker cannot miss it between testing its condition and
        // going to sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

Status ChunkChecker::copied(std::string& block, const ChunkSource& source, const Chunk& chunk) {
    return hand_over({.block = std::move(block), .source = &source, .chunk = &chunk}, block);
}

Status ChunkChecker::checked(std::string& block) {
    return hand_over({.block = std::move(block)}, block);
}

Status ChunkChecker::hand_over(Queued queued, std::string& block) {
    std::unique_lock lock(mutex_);
    // A moved-from string has no certain content, so it is cleared and, if there is a spare,
    // replaced before any return, even a failing one.
    block.clear();
    if (!spare_.empty()) {
        block = std::move(spare_.back());
        spare_.pop_back();
    }
    if (mismatch_) return *mismatch_;
    changed_.wait(lock, [this] { return queue_.size() < kQueuedBlocks || mismatch_; });
    if (mismatch_) return *mismatch_;
    queue_.push_back(std::move(queued));
    lock.unlock();
    changed_.notify_all();
    return ok_status();
}

Status ChunkChecker::drain() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
    if (mismatch_) return *mismatch_;
    return ok_status();
}

void ChunkChecker::check_and_feed(Queued& queued, bool failed,
                                  std::optional<LauncherError>& mismatch) {
    if (failed) return;
    if (queued.chunk != nullptr) {
        Status match = check_chunk(*queued.source, *queued.chunk, queued.block);
        if (!match.ok()) {
            mismatch = std::move(match).error();
            return;
        }
    }
    digest_->feed(queued.block);
}

void ChunkChecker::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;  // the file is given up: what is left is not worth hashing
        Queued queued = std::move(queue_.front());
        queue_.pop_front();
        // Raised under the same lock as the pop; otherwise drain could find the queue empty while
        // this block is still being hashed.
        busy_ = true;
        const bool failed = mismatch_.has_value();
        lock.unlock();
        changed_.notify_all();  // room in the queue
        std::optional<LauncherError> mismatch;
        check_and_feed(queued, failed, mismatch);
        queued.block.clear();
        lock.lock();
        busy_ = false;
        if (mismatch && !mismatch_) mismatch_ = std::move(mismatch);
        // Three buffers are enough to keep: two that may be queued and one in the worker's hands.
        if (spare_.size() < kQueuedBlocks + 1) spare_.push_back(std::move(queued.block));
        changed_.notify_all();
    }
}

}  // namespace torva
