#include "io/error_tail.hpp"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace torva {

namespace {

constexpr std::size_t kReadSize = 16384;
// A UTF-8 character is at most four bytes: one lead and up to three continuations.
constexpr std::size_t kMostContinuations = 3;

bool is_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U;
}

}  // namespace

void ErrorTail::keep(std::string_view more) {
    kept_.append(more);
    if (kept_.size() > 2 * limit_) {
        kept_.erase(0, kept_.size() - limit_);
        cut_ = true;
    }
}

void ErrorTail::read_available(int fd) {
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        read_file_end(fd, static_cast<std::size_t>(info.st_size));
    } else {
        read_pipe_now(fd);
    }
}

void ErrorTail::read_pipe_now(int fd) {
    // Only what the pipe holds now: reading to its end would wait for every holder of the write
    // end, and something the child started may hold it for as long as it runs.
    int left = 0;
    if (::ioctl(fd, FIONREAD, &left) != 0) return;
    char buffer[kReadSize];
    while (left > 0) {
        const auto most = std::min(static_cast<std::size_t>(left), sizeof buffer);
        const ssize_t n = ::read(fd, buffer, most);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        keep(std::string_view(buffer, static_cast<std::size_t>(n)));
        left -= static_cast<int>(n);
    }
}

void ErrorTail::read_file_end(int fd, std::size_t size) {
    // Read at explicit offsets, so a descriptor that shares its offset with the writer's is
    // left as it was, and whatever lies before the last `limit` bytes is never read at all.
    std::size_t at = size > limit_ ? size - limit_ : 0;
    cut_ = cut_ || at > 0;
    char buffer[kReadSize];
    while (at < size) {
        const auto most = std::min(size - at, sizeof buffer);
        const ssize_t n = ::pread(fd, buffer, most, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        keep(std::string_view(buffer, static_cast<std::size_t>(n)));
        at += static_cast<std::size_t>(n);
    }
}

std::string ErrorTail::text() const {
    std::string_view view = kept_;
    bool cut = cut_;
    if (view.size() > limit_) {
        view.remove_prefix(view.size() - limit_);
        cut = true;
    }
    for (std::size_t skipped = 0;
         cut && skipped < kMostContinuations && !view.empty() && is_continuation(view.front());
         ++skipped)
        view.remove_prefix(1);
    return std::string(view);
}

}  // namespace torva
