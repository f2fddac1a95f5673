#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace torva::test {

// Files of at least this size are cut into chunks, as the release tool cuts them.
inline constexpr std::size_t kChunkedFileBytes = std::size_t{4} << 20;

// Content-defined cut points (a gear hash, normalized: 64 KiB to 1 MiB, about 256 KiB), so that
// bytes inserted or removed move only the cuts near them, as between two real releases. The
// launcher never chunks: its tests need cuts that agree between two builds, not the release
// tool's exact ones.
std::vector<std::uint32_t> content_chunks(std::string_view content);

// Bytes that deflate well but are not all alike: words of a made-up tongue, from a seed.
std::string compressible_bytes(std::size_t size, std::uint64_t seed);

}  // namespace torva::test
