#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace torva {

// The end of what a child wrote to its standard error, at most `limit` bytes: a program says why
// it stopped last, while a talkative one can say far more than is worth holding in memory.
class ErrorTail {
  public:
    explicit ErrorTail(std::size_t limit) : limit_(limit) {}

    // Adds what came next, forgetting whatever falls more than the limit behind.
    void keep(std::string_view more);
    // Adds what `fd` holds at this moment and returns without waiting for more: what a pipe has
    // buffered, or a regular file's last bytes. Whoever else still holds the stream's write end
    // (something the child started) is never waited for.
    void read_available(int fd);
    // What was kept. When the limit cut into the stream, a character it split is left out whole,
    // so that text that was UTF-8 stays UTF-8.
    [[nodiscard]] std::string text() const;

  private:
    void read_pipe_now(int fd);
    void read_file_end(int fd, std::size_t size);

    std::size_t limit_;
    std::string kept_;  // up to twice the limit between trims, so each byte is moved about once
    bool cut_ = false;
};

}  // namespace torva
