/*
 * Measures the free space of a file system and formats byte counts in steps of 1024.
 */
#include "io/disk_space.hpp"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace torva {

Outcome<std::uint64_t> available_bytes(const std::filesystem::path& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return LauncherError::io_errno(errno);
    // Widened before multiplying, so the product is formed in 64 bits.
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

std::string describe_size(std::uint64_t bytes) {
    constexpr double kKiB = 1024.0;
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / kKiB;
    int unit = 0;
    // 1610612736 bytes start as 1572864 KiB, become 1536 MiB, then "1.5 GiB"; beyond TiB the
    // number just grows.
    while (value >= kKiB && unit < 3) {
        value /= kKiB;
        ++unit;
    }
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

}  // namespace torva
