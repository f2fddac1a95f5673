/*
 * Supplies test content and the points where it is cut. content_chunks repeatedly takes the first
 * chunk off the remaining bytes, with next_cut choosing its end from a rolling hash of the
 * content. Both the gear table and the generated text come from fixed arithmetic, so the same
 * input gives the same result in each run.
 */
#include "support/chunked_content.hpp"

#include <array>

namespace torva::test {

namespace {

constexpr std::size_t kMinChunk = std::size_t{64} << 10;
constexpr std::size_t kMaxChunk = std::size_t{1} << 20;
constexpr std::size_t kAverageChunk = std::size_t{256} << 10;
// High bits of the gear hash: a harder test before the average size, an easier one after.
constexpr std::uint64_t kHardMask = ((std::uint64_t{1} << 20) - 1) << 44;
// Sixteen bits must be zero here against twenty before the average size, which makes a cut sixteen
// times as likely per byte.
constexpr std::uint64_t kEasyMask = ((std::uint64_t{1} << 16) - 1) << 48;

const std::array<std::uint64_t, 256>& gear() {
    static const std::array<std::uint64_t, 256> table = [] {
        std::array<std::uint64_t, 256> values{};
        std::uint64_t state = 0x5eed;
        for (auto& value : values) {
            state += 0x9e3779b97f4a7c15ULL;
            std::uint64_t z = state;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
            value = z ^ (z >> 31);
        }
        return values;
    }();
    return table;
}

// Looks for a cut only past the minimum size; without a match the chunk ends at 1 MiB or at the
// end of the content.
std::size_t next_cut(std::string_view rest) {
    if (rest.size() <= kMinChunk) return rest.size();
    const std::size_t end = std::min(rest.size(), kMaxChunk);
    std::uint64_t hash = 0;
    for (std::size_t i = kMinChunk; i < end; ++i) {
        hash = (hash << 1) + gear()[static_cast<unsigned char>(rest[i])];
        const std::uint64_t mask = i < kAverageChunk ? kHardMask : kEasyMask;
        if ((hash & mask) == 0) return i + 1;
    }
    return end;
}

}  // namespace

std::vector<std::uint32_t> content_chunks(std::string_view content) {
    std::vector<std::uint32_t> lengths;
    while (!content.empty()) {
        const std::size_t cut = next_cut(content);
        // Fits 32 bits, as a chunk is at most 1 MiB.
        lengths.push_back(static_cast<std::uint32_t>(cut));
        content.remove_prefix(cut);
    }
    return lengths;
}

std::string compressible_bytes(std::size_t size, std::uint64_t seed) {
    static const std::array<const char*, 16> syllables = {"ka", "lo",  "mi", "ru", "ten", "so",
                                                          "va", "qe",  "zu", "ni", "por", "da",
                                                          "xi", "ble", "fo", "gar"};
    std::string bytes;
    // A round adds at most 4 × 3 + 2 = 14 bytes, so the overshoot fits in the reserve.
    bytes.reserve(size + 16);
    std::uint64_t state = 0x243f6a8885a308d3ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
    while (bytes.size() < size) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const auto words = 1 + (state & 3);
        for (std::uint64_t i = 0; i < words; ++i) bytes += syllables[(state >> (8 + 4 * i)) & 15];
        bytes += (state >> 40) % 11 == 0 ? ".\n" : " ";
    }
    bytes.resize(size);
    return bytes;
}

}  // namespace torva::test
