/*
 * Hashes blocks on a worker thread while the caller goes on receiving. feed queues a block and
 * swaps in a spare buffer, run takes blocks out in the order they came and returns their emptied
 * buffers to spare_, and finish_hex and restart wait until the worker is idle before touching the
 * digest. One mutex guards the queue, the spares and the flags.
 */
#include "install/fetch/background_sha256.hpp"

namespace torva {

BackgroundSha256::BackgroundSha256() : worker_([this] { run(); }) {}

BackgroundSha256::~BackgroundSha256() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void BackgroundSha256::feed(std::string& block) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queue_.size() < kQueuedBlocks; });
    queue_.push_back(std::move(block));
    block.clear();
    if (!spare_.empty()) {
        block = std::move(spare_.back());
        spare_.pop_back();
    }
    lock.unlock();
    changed_.notify_all();
}

void BackgroundSha256::wait_until_idle(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

std::string BackgroundSha256::finish_hex() {
    std::unique_lock lock(mutex_);
    wait_until_idle(lock);
    std::string hex = digest_.finish_hex();
    digest_ = Sha256();
    return hex;
}

void BackgroundSha256::restart() {
    std::unique_lock lock(mutex_);
    wait_until_idle(lock);
    digest_ = Sha256();
}

void BackgroundSha256::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, nothing left
        std::string block = std::move(queue_.front());
        queue_.pop_front();
        // Set under the same lock as the pop: otherwise wait_until_idle could find the queue empty
        // while this block is still unhashed.
        busy_ = true;
        lock.unlock();
        changed_.notify_all();  // room in the queue
        // Only this thread touches the digest between the hand-over and busy_ going false.
        digest_.update(block);
        block.clear();
        lock.lock();
        busy_ = false;
        // Caps the spares at kQueuedBlocks + 1 = 3 buffers; one more is simply freed.
        if (spare_.size() < kQueuedBlocks + 1) spare_.push_back(std::move(block));
        changed_.notify_all();
    }
}

}  // namespace torva
