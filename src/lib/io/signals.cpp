/*
 * Changes the signal's disposition for the whole process, not one thread.
 */
#include "io/signals.hpp"

#include <csignal>

namespace torva {

void ignore_file_size_limit_signal() {
    (void)std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace torva
