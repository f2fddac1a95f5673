// The download's digest is computed on a thread of its own while the next bytes arrive: every
// block handed over must be hashed whole, in order, and none of it after the feeder reuses the
// buffer it got back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/fetch/background_sha256.hpp"
#include "support/game_builds.hpp"

namespace torva {
namespace {

const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Blocks of uneven sizes, as reads from a socket and from a kept file give them.
std::vector<std::string> uneven_blocks(std::size_t count) {
    std::vector<std::string> blocks;
    for (std::size_t i = 0; i < count; ++i)
        blocks.push_back(test::random_bytes(1 + (i * 40009) % (1 << 18), i));
    return blocks;
}

TEST(BackgroundSha256, hashes_blocks_handed_over_while_earlier_ones_are_still_being_hashed) {
    const std::vector<std::string> blocks = uneven_blocks(32);
    std::string whole;
    for (const auto& b : blocks) whole += b;

    BackgroundSha256 digest;
    std::string buffer;
    for (const auto& b : blocks) {
        // Written into whatever buffer came back, as the download fills the one it got.
        buffer.assign(b);
        digest.feed(buffer);
        EXPECT_TRUE(buffer.empty()) << "the buffer came back holding bytes";
    }
    EXPECT_EQ(digest.finish_hex(), test::sha256_hex(whole));
}

TEST(BackgroundSha256, a_restart_or_a_finish_starts_the_next_digest_afresh) {
    BackgroundSha256 digest;
    EXPECT_EQ(digest.finish_hex(), kEmptyDigest);
    // Dropped bytes may still be in the queue or being hashed when the restart comes.
    for (auto& block : uneven_blocks(6)) digest.feed(block);
    digest.restart();
    std::string abc = "abc";
    digest.feed(abc);
    EXPECT_EQ(digest.finish_hex(), kAbcDigest);
    abc = "abc";
    digest.feed(abc);
    EXPECT_EQ(digest.finish_hex(), kAbcDigest);
}

}  // namespace
}  // namespace torva
