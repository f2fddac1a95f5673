// A log that only grows at its end, kept to its last part while it is written to.
#include "io/log_end.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "io/unique_fd.hpp"
#include "support/temp_dir.hpp"

namespace torva {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kTmpfsMagic = 0x01021994;
constexpr LogBound kBound{.keep = 64 << 10, .trim_at = 256 << 10};

struct stat status_of(int fd) {
    struct stat file {};
    EXPECT_EQ(::fstat(fd, &file), 0);
    return file;
}

void append(int fd, const std::string& text) {
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

std::string last_bytes(const fs::path& path, std::size_t count) {
    const std::string all = test::read_file(path);
    return all.substr(all.size() - std::min(count, all.size()));
}

// On a disk that collapses ranges the file gets shorter; on one that only punches holes (tmpfs)
// it keeps its length but not the room its front took. Either way the end stays, a writer
// appending meanwhile adds after it, and a log below the bound is left alone.
TEST(LogEnd, keeps_the_end_of_a_long_log_and_what_is_appended_after_it) {
    struct Disk {
        const char* what;
        fs::path folder;
        bool shortens;
    };
    test::TempDir on_disk;
    std::vector<Disk> disks{{"a disk that collapses ranges", on_disk.path(), true}};
    struct statfs shm {};
    if (::statfs("/dev/shm", &shm) == 0 && static_cast<std::uint64_t>(shm.f_type) == kTmpfsMagic)
        disks.push_back({"tmpfs, which only punches holes", "/dev/shm", false});
    for (const auto& disk : disks) {
        SCOPED_TRACE(disk.what);
        const fs::path log = disk.folder / ("log-end-test-" + std::to_string(::getpid()));
        UniqueFd writer(
            ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600));
        UniqueFd keeper(::open(log.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(writer.valid() && keeper.valid());
        append(writer.get(), std::string(200 << 10, 'a'));
        ASSERT_TRUE(keep_log_end(keeper.get(), kBound).ok());
        EXPECT_EQ(status_of(keeper.get()).st_size, 200 << 10) << "trimmed below the bound";

        append(writer.get(), std::string(1 << 20, 'b') + "the last words\n");
        ASSERT_TRUE(keep_log_end(keeper.get(), kBound).ok());
        const struct stat trimmed = status_of(keeper.get());
        const auto kept = static_cast<std::uint64_t>(trimmed.st_size);
        if (disk.shortens) {
            EXPECT_GE(kept, kBound.keep);
            EXPECT_LT(kept, kBound.keep + static_cast<std::uint64_t>(trimmed.st_blksize));
        } else {
            EXPECT_EQ(kept, (200 << 10) + (1 << 20) + 15);
            EXPECT_LE(static_cast<std::uint64_t>(trimmed.st_blocks) * 512,
                      kBound.keep + 2 * static_cast<std::uint64_t>(trimmed.st_blksize));
        }
        EXPECT_EQ(last_bytes(log, 15), "the last words\n");

        append(writer.get(), "and more\n");
        EXPECT_EQ(status_of(keeper.get()).st_size, static_cast<off_t>(kept + 9));
        EXPECT_EQ(last_bytes(log, 24), "the last words\nand more\n");
        fs::remove(log);
    }
}

}  // namespace
}  // namespace torva
