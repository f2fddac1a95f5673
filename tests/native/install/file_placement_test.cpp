// Placing a kept file for the next build: a clone where the file system has them, a hard link
// where the mode allows sharing, a copy otherwise; on real file systems, btrfs included.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>

#include "io/file_placement.hpp"
#include "io/open_beneath.hpp"
#include "io/unique_fd.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace torva {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::run_process;
using test::write_file;

ino_t inode_of(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The source with `mode`, placed at `to` wanting `wanted`: the placement, and a check that the
// placed file has the bytes and the wanted mode while the source kept its own.
Placement place_and_check(const fs::path& folder, const fs::path& to, unsigned mode,
                          unsigned wanted) {
    const fs::path from = folder / "kept.bin";
    write_file(from, std::string(100000, 'k'));
    fs::permissions(from, static_cast<fs::perms>(mode));
    auto placed = place_file({from, to, wanted});
    EXPECT_TRUE(placed.ok()) << placed.error().display();
    EXPECT_EQ(read_file(to), read_file(from));
    EXPECT_EQ(mode_of(to), wanted);
    EXPECT_EQ(mode_of(from), mode) << "placing never changes the kept file";
    return placed.ok() ? *placed : Placement::copy;
}

// A small btrfs image mounted for the test's length, where FICLONE works.
class BtrfsMount {
  public:
    explicit BtrfsMount(const fs::path& work) : image_(work / "btrfs.img"), at_(work / "btrfs") {
        fs::create_directories(at_);
        if (run_process({"truncate", "-s", "160M", image_.string()}).exit_status != 0) return;
        if (run_process({"mkfs.btrfs", "-q", image_.string()}).exit_status != 0) return;
        mounted_ =
            run_process({"mount", "-o", "loop", image_.string(), at_.string()}).exit_status == 0;
    }
    ~BtrfsMount() {
        if (mounted_) (void)run_process({"umount", at_.string()});
    }
    BtrfsMount(const BtrfsMount&) = delete;
    BtrfsMount& operator=(const BtrfsMount&) = delete;

    [[nodiscard]] bool mounted() const { return mounted_; }
    [[nodiscard]] const fs::path& path() const { return at_; }

  private:
    fs::path image_;
    fs::path at_;
    bool mounted_ = false;
};

TEST(FilePlacement, a_file_system_without_clones_links_a_file_of_the_same_mode_and_copies_others) {
    test::TempDir work;
    EXPECT_EQ(place_and_check(work.path(), work / "linked", 0644, 0644), Placement::hard_link);
    EXPECT_EQ(inode_of(work / "linked"), inode_of(work / "kept.bin"));
    fs::remove(work / "kept.bin");
    // Sharing a file that must become a program would make the kept one a program too.
    EXPECT_EQ(place_and_check(work.path(), work / "copied", 0644, 0755), Placement::copy);
    EXPECT_NE(inode_of(work / "copied"), inode_of(work / "kept.bin"));
}

TEST(FilePlacement, a_file_system_with_clones_clones_whatever_the_mode) {
    test::TempDir work;
    BtrfsMount btrfs(work.path());
    if (!btrfs.mounted())
        GTEST_SKIP() << "this machine cannot mount a btrfs image (no loop device?)";
    EXPECT_EQ(place_and_check(btrfs.path(), btrfs.path() / "cloned", 0644, 0755), Placement::clone);
    EXPECT_NE(inode_of(btrfs.path() / "cloned"), inode_of(btrfs.path() / "kept.bin"));
}

TEST(FilePlacement, between_two_disks_the_bytes_are_copied_and_a_taken_name_is_refused) {
    test::TempDir work;
    const fs::path other = "/dev/shm";
    struct stat here {
    }, there{};
    if (::stat(work.path().c_str(), &here) != 0 || ::stat(other.c_str(), &there) != 0 ||
        here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second disk at /dev/shm";
    const fs::path to = other / ("torva-placed-" + work.path().filename().string());
    EXPECT_EQ(place_and_check(work.path(), to, 0644, 0644), Placement::copy);
    auto again = place_file({work / "kept.bin", to, 0644});
    EXPECT_FALSE(again.ok()) << "a name already taken is never written through";
    EXPECT_EQ(read_file(to), read_file(work / "kept.bin"));
    fs::remove(to);
}

TEST(FilePlacement, an_opened_file_is_placed_even_when_its_name_leads_elsewhere_by_then) {
    test::TempDir work;
    write_file(work / "kept/file.bin", std::string(100000, 'k'));
    auto root = open_root_folder(work / "kept");
    ASSERT_TRUE(root.ok()) << root.error().display();
    FoundBeneath opened = find_beneath(root.value().get(), "file.bin", OpenFound::yes);
    ASSERT_EQ(opened.reached, Reached::file);
    // Another file takes the name between the check and the placing.
    write_file(work / "other.bin", std::string(100000, 'o'));
    fs::rename(work / "other.bin", work / "kept/file.bin");

    auto placed = place_opened_file(
        {{opened.opened.get(), opened.parent.get(), opened.name.c_str()}, work / "placed", 0644});
    ASSERT_TRUE(placed.ok()) << placed.error().display();
    EXPECT_EQ(*placed, Placement::copy);
    EXPECT_EQ(read_file(work / "placed"), std::string(100000, 'k'));
    EXPECT_NE(inode_of(work / "placed"), inode_of(work / "kept/file.bin"));
}

TEST(FilePlacement, a_fifo_by_the_source_name_is_refused_without_waiting) {
    test::TempDir work;
    const fs::path fifo = work / "kept.bin";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    auto answer = std::async(std::launch::async, [&] {
        return place_file({fifo, work / "placed", 0644});
    });
    // Placing answers at once; ten seconds only guard against a wait for a writer. A waiting open
    // is let go by opening the other end, so the test ends either way.
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
            UniqueFd(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        FAIL() << "placing waited on the FIFO";
    }
    auto placed = answer.get();
    ASSERT_FALSE(placed.ok());
    EXPECT_EQ(placed.error().kind(), ErrorKind::io);
    EXPECT_FALSE(fs::exists(work / "placed"));
}

}  // namespace
}  // namespace torva
