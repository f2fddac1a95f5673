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
#include "io/unique_fd.hpp"

namespace torva {

namespace {

constexpr std::size_t kReadBlock = std::size_t{1} << 20;
constexpr std::chrono::milliseconds kProgressEvery{100};

struct SharedWork {
    const std::vector<std::filesystem::path>& paths;
    std::vector<FileDigest>& results;
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> hashed{0};
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t running = 0;
};

FileDigest hash_one(const std::filesystem::path& path, std::string& block,
                    std::atomic<std::uint64_t>& hashed) {
    UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!in.valid()) {
        return {errno == ENOENT || errno == ENOTDIR ? FileDigest::Found::missing
                                                    : FileDigest::Found::unreadable,
                {}};
    }
    struct stat info {};
    if (::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return {FileDigest::Found::unreadable, {}};
    ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256 digest;
    for (;;) {
        ssize_t got = ::read(in.get(), block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return {FileDigest::Found::unreadable, {}};
        if (got == 0) break;
        digest.update(std::string_view(block.data(), static_cast<std::size_t>(got)));
        hashed += static_cast<std::uint64_t>(got);
    }
    return {FileDigest::Found::file, digest.finish_hex()};
}

void hash_until_done(SharedWork& work) {
    std::string block(kReadBlock, '\0');
    for (std::size_t index = work.next++; index < work.paths.size(); index = work.next++)
        work.results[index] = hash_one(work.paths[index], block, work.hashed);
    std::lock_guard lock(work.mutex);
    --work.running;
    work.finished.notify_all();
}

}  // namespace

std::vector<FileDigest> hash_files(const HashFiles& request) {
    std::vector<FileDigest> results(request.paths.size());
    SharedWork work{request.paths, results};
    const std::size_t cores = std::max(2U, std::thread::hardware_concurrency());
    const std::size_t threads = std::min(cores, std::max<std::size_t>(1, request.paths.size()));
    work.running = threads;
    std::vector<std::jthread> workers;
    workers.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i)
        workers.emplace_back([&work] { hash_until_done(work); });
    std::unique_lock lock(work.mutex);
    while (!work.finished.wait_for(lock, kProgressEvery, [&] { return work.running == 0; })) {
        if (request.progress) request.progress(work.hashed.load());
    }
    lock.unlock();
    workers.clear();
    if (request.progress) request.progress(work.hashed.load());
    return results;
}

}  // namespace torva
