// Finding a path below a folder without following links: what each kind of entry, and each kind of
// way to it, is answered as, by the kernel's walk and by the walk part by part alike.
#include "io/open_beneath.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <array>
#include <cstring>

#include "support/temp_dir.hpp"

namespace torva {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// Each test gets a fresh tree under "root", with "outside" beside it, so a link that leads to
// "outside" leaves the root.
class OpenBeneath : public ::testing::Test {
  protected:
    void SetUp() override {
        const fs::path tree = work / "root";
        write_file(tree / "file", "bytes");
        write_file(tree / "folder/inner/deep", "deep");
        write_file(work / "outside/secret", "outside");
        // A relative target is resolved from the link's own folder, so this one leads to a regular
        // file inside the root and must still be answered as a link.
        fs::create_symlink("file", tree / "link-to-file");
        fs::create_symlink(work / "outside", tree / "folder/link-to-outside");
        fs::create_symlink("missing-target", tree / "dangling");
        ASSERT_EQ(::mkfifo((tree / "fifo").c_str(), 0644), 0);
        bind_socket(tree / "socket");
        auto opened = open_root_folder(tree);
        ASSERT_TRUE(opened.ok()) << opened.error().display();
        root = std::move(opened).value();
    }

    // Binding is what puts the socket's entry in the folder. The path must be strictly shorter
    // than sun_path, so that the zeroed address still ends it with a zero byte.
    void bind_socket(const fs::path& at) {
        socket_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(socket_.valid());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(at.string().size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, at.c_str(), at.string().size());
        ASSERT_EQ(
            ::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }

    // Declared first and so destroyed last: both descriptors below are closed before the folder
    // goes.
    test::TempDir work;
    UniqueFd root;
    UniqueFd socket_;
};

TEST_F(OpenBeneath, each_entry_and_each_way_is_answered_as_what_it_is_and_only_regular_files_open) {
    struct Case {
        std::string path;
        Reached reached;
    };
    // A link as the last part is answered as link; a link earlier on the way gives through_link,
    // however many parts follow it. A part below a file or a fifo is missing, just like one below
    // nothing.
    const std::vector<Case> cases = {
        {"file", Reached::file},
        {"folder", Reached::folder},
        {"folder/inner/deep", Reached::file},
        {"link-to-file", Reached::link},
        {"dangling", Reached::link},
        {"folder/link-to-outside", Reached::link},
        {"folder/link-to-outside/secret", Reached::through_link},
        {"folder/link-to-outside/secret/further", Reached::through_link},
        {"fifo", Reached::special},
        {"socket", Reached::special},
        {"nothing", Reached::missing},
        {"nothing/below", Reached::missing},
        {"file/below", Reached::missing},
        {"fifo/below", Reached::missing},
    };
    for (const WayThere way : {WayThere::kernel_if_it_can, WayThere::part_by_part}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path + (way == WayThere::part_by_part ? " part by part" : " at once"));
            const FoundBeneath found = find_beneath(root.get(), c.path, OpenFound::yes, way);
            EXPECT_EQ(found.reached, c.reached);
            const bool opens = c.reached == Reached::file || c.reached == Reached::folder;
            EXPECT_EQ(found.opened.valid(), opens);
            // These two name no entry to compare; a link or a special entry goes on, though it was
            // not opened.
            if (c.reached == Reached::missing || c.reached == Reached::through_link) continue;
            // What is there is described as itself, never as what a link leads to.
            ASSERT_TRUE(found.parent.valid());
            struct stat own {};
            // Looking the name up again from the parent shows that the two together lead to the
            // entry described. Without the flag, "dangling" would fail here, since its target does
            // not exist.
            ASSERT_EQ(::fstatat(found.parent.get(), found.name.c_str(), &own, AT_SYMLINK_NOFOLLOW),
                      0);
            EXPECT_EQ(identity_of(found.info), identity_of(own));
        }
    }
}

// The file holds four bytes and the buffer sixteen, so a count of 4 means the whole file was read.
// The name found is the last part alone, not the path asked for.
TEST_F(OpenBeneath, an_opened_file_reads_its_own_bytes_and_blocks_nothing) {
    const FoundBeneath found = find_beneath(root.get(), "folder/inner/deep", OpenFound::yes);
    ASSERT_EQ(found.reached, Reached::file);
    std::array<char, 16> buffer{};
    ASSERT_EQ(::read(found.opened.get(), buffer.data(), buffer.size()), 4);
    EXPECT_EQ(std::string(buffer.data(), 4), "deep");
    EXPECT_EQ(found.name, "deep");
}

// The link leads to the very folder SetUp opens without trouble, so only its being a link can
// cause the refusal.
TEST_F(OpenBeneath, a_root_that_is_a_link_is_refused) {
    fs::create_symlink(work / "root", work / "root-link");
    auto opened = open_root_folder(work / "root-link");
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().kind(), ErrorKind::io);
}

}  // namespace
}  // namespace torva
