/*
 * Runs posted tasks on a fixed set of threads, at least one, which share one queue under one
 * mutex.
 */
#include "commands/worker_pool.hpp"

#include <algorithm>

namespace torva {

WorkerPool::WorkerPool(unsigned threads) {
    threads_.reserve(std::max(1U, threads));
    for (unsigned i = 0; i < std::max(1U, threads); ++i) {
        threads_.emplace_back([this] { run(); });
    }
}

WorkerPool::~WorkerPool() {
    {
        // Set under the lock, so no worker can test the flag, miss the wake and then sleep on.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void WorkerPool::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void WorkerPool::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Tested before the queue is: tasks still waiting at shutdown are dropped unrun.
            if (stopping_) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
    }
}

}  // namespace torva
