/*
 * Reads a descriptor to its end or writes a whole buffer, retrying when a signal interrupts.
 */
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
            // What was read before the failure is dropped.
            return err(std::error_code(errno, std::generic_category()));
        }
    }
}

Result<Unit, std::error_code> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::error_code(errno, std::generic_category());
        // write may take only part: if 4 of 10 bytes went out, the next turn offers the other 6.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return Unit{};
}

}  // namespace torva
