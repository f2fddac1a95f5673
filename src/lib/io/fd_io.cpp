#include "io/fd_io.hpp"

#include <unistd.h>

#include <cerrno>

namespace torva {

Result<std::string, std::error_code> read_to_end(int fd) {
    std::string out;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            return out;
        } else if (errno != EINTR) {
            return err(std::error_code(errno, std::generic_category()));
        }
    }
}

Result<std::string, std::error_code> read_tail(int fd, std::size_t limit) {
    std::string kept;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            kept.append(buffer, static_cast<size_t>(n));
            // Trimmed only once twice the limit has built up, so each byte is moved about once.
            if (kept.size() > 2 * limit) kept.erase(0, kept.size() - limit);
        } else if (n == 0) {
            if (kept.size() > limit) kept.erase(0, kept.size() - limit);
            return kept;
        } else if (errno != EINTR) {
            return err(std::error_code(errno, std::generic_category()));
        }
    }
}

Result<Unit, std::error_code> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::error_code(errno, std::generic_category());
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return Unit{};
}

}  // namespace torva
