/*
 * Hashes a list of files on several threads while the calling thread waits and reports progress.
 * The workers claim paths one by one through a shared counter and write each answer to the slot of
 * its path, which keeps the order of the request. The caller waits until the last worker has
 * counted itself out, joins them all, and only then reads the results. A raised cancel signal
 * discards everything hashed so far.
 */
#include "install/installed/file_hashing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "install/sha256.hpp"

namespace torva {

namespace {

// Also the distance between two looks at the cancel signal within a file.
constexpr std::size_t kReadBlock = std::size_t{1} << 20;
constexpr std::chrono::milliseconds kProgressEvery{100};
// Drops the file type from st_mode: 0100755 becomes 0755.
constexpr unsigned kPermissionBits = 07777;

// Lives on the stack of hash_files, which joins the workers before it goes. `results` needs no
// lock, since each index is claimed by one thread and the vector is never resized; `running` is
// only touched under `mutex` once the workers have started.
struct SharedWork {
    const HashFiles& request;
    std::vector<FileDigest>& results;
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> hashed{0};
    std::atomic<bool> stopped{false};
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t running = 0;

    // The first thread to see the signal sets `stopped`, which stays set; hash_files reads it at
    // the end to tell a cut-short run from a full one.
    bool cancelled() {
        if (stopped.load(std::memory_order_relaxed)) return true;
        if (request.cancel == nullptr || !request.cancel->raised()) return false;
        stopped = true;
        return true;
    }
};

FileDigest hash_one(SharedWork& work, const std::string& path, std::string& block) {
    FoundBeneath found = find_beneath(work.request.folder, path, OpenFound::yes);
    if (found.reached != Reached::file) return {found.reached, {}, 0, {}};
    const int in = found.opened.get();
    ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256 digest;
    for (;;) {
        // This answer only fills the slot: with `stopped` set, hash_files returns the
        // cancellation, not the results.
        if (work.cancelled()) return {Reached::unreadable, {}, 0, {}};
        ssize_t got = ::read(in, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return {Reached::unreadable, {}, 0, {}};
        if (got == 0) break;
        digest.update(std::string_view(block.data(), static_cast<std::size_t>(got)));
        work.hashed += static_cast<std::uint64_t>(got);
    }
    return {Reached::file, digest.finish_hex(),
            static_cast<unsigned>(found.info.st_mode) & kPermissionBits, identity_of(found.info)};
}

void hash_until_done(SharedWork& work) {
    std::string block(kReadBlock, '\0');
    const auto& paths = work.request.paths;
    // The increment is atomic, so no two threads get the same index. With three paths and two
    // threads, 0, 1 and 2 are hashed, and each thread ends on an index of 3 or more.
    for (std::size_t index = work.next++; index < paths.size() && !work.cancelled();
         index = work.next++)
        work.results[index] = hash_one(work, paths[index], block);
    // Counting down under the mutex keeps the waiting thread from missing the last wake-up between
    // its test and its sleep.
    std::lock_guard lock(work.mutex);
    --work.running;
    work.finished.notify_all();
}

}  // namespace

Outcome<std::vector<FileDigest>> hash_files(const HashFiles& request) {
    std::vector<FileDigest> results(request.paths.size());
    SharedWork work{request, results};
    // hardware_concurrency may answer 0, which becomes 2. On eight cores, one path gets one thread
    // and twenty get eight; an empty list gets one that ends at once.
    const std::size_t cores = std::max(2U, std::thread::hardware_concurrency());
    const std::size_t threads = std::min(cores, std::max<std::size_t>(1, request.paths.size()));
    // Set before any worker starts, since each one counts it down.
    work.running = threads;
    std::vector<std::jthread> workers;
    workers.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i)
        workers.emplace_back([&work] { hash_until_done(work); });
    std::unique_lock lock(work.mutex);
    // False means 100 ms went by with workers still running, which is the moment to report
    // progress.
    while (!work.finished.wait_for(lock, kProgressEvery, [&] { return work.running == 0; })) {
        if (request.progress) request.progress(work.hashed.load());
    }
    lock.unlock();
    // Joins the workers, so `stopped`, `hashed` and the results are final below.
    workers.clear();
    // Half-read files are no finding: a paused check says nothing about the build.
    if (work.stopped) return LauncherError::cancelled();
    if (request.progress) request.progress(work.hashed.load());
    return results;
}

}  // namespace torva
