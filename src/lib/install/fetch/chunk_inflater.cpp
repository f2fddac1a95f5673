/*
 * Rebuilds one chunk from compressed bytes that arrive in blocks of varying size, and checks it
 * against its table entry. start picks the road by zip method; feed then inflates a block, or
 * takes it as it is, and passes the result to keep, which enforces the listed length. finish comes
 * last and compares length and digest. Failures in the data become one kind of integrity error
 * through damaged.
 */
#include "install/fetch/chunk_inflater.hpp"

#include <zlib.h>

#include "install/sha256.hpp"

namespace torva {

namespace {

// A negative window size tells zlib to expect raw deflate data with no header or checksum; 15 is
// the largest window, 32 KiB.
constexpr int kRawDeflateWindow = -15;  // a zip holds the bare stream
constexpr std::size_t kInflateBlock = std::size_t{64} << 10;

}  // namespace

// Neither copied nor moved: zlib's internal state keeps a pointer back to its z_stream, so the
// stream must stay at one address. Holding it through a unique_ptr lets the ChunkInflater itself
// move.
struct ChunkInflater::Inflater {
    z_stream stream{};
    bool ended = false;  // the entry's final block came: nothing may follow it
    std::string out = std::string(kInflateBlock, '\0');

    Inflater() = default;
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    ~Inflater() { inflateEnd(&stream); }
};

// Keeps pointers, not copies: the entry and the chunk must outlive this object.
ChunkInflater::ChunkInflater(const ExpectedChunk& expected)
    : entry_(&expected.entry), chunk_(&expected.chunk), index_(expected.index) {}

// Defaulted here and not in the header because destroying the unique_ptr needs the complete
// Inflater type.
ChunkInflater::ChunkInflater(ChunkInflater&&) noexcept = default;
ChunkInflater::~ChunkInflater() = default;

Outcome<ChunkInflater> ChunkInflater::start(const ExpectedChunk& expected) {
    ChunkInflater inflater(expected);
    inflater.bytes_.reserve(expected.chunk.length);
    if (expected.entry.data.method == ZipMethod::deflate) {
        inflater.inflater_ = std::make_unique<Inflater>();
        if (inflateInit2(&inflater.inflater_->stream, kRawDeflateWindow) != Z_OK)
            return LauncherError::install("cannot start inflating " + expected.entry.path);
    }
    return inflater;
}

LauncherError ChunkInflater::damaged(const std::string& what) const {
    return LauncherError::integrity_text(entry_->path + ": chunk " + std::to_string(index_) +
                                         ": expected sha256 " + chunk_->sha256 + ", got " + what);
}

Status ChunkInflater::keep(std::string_view bytes) {
    // More than the table says is damage already: nothing past the chunk's length is held.
    if (bytes_.size() + bytes.size() > chunk_->length)
        return damaged("more than its " + std::to_string(chunk_->length) + " bytes");
    bytes_.append(bytes);
    return ok_status();
}

Status ChunkInflater::feed(std::string_view compressed) {
    if (!inflater_) return keep(compressed);
    Inflater& z = *inflater_;
    if (compressed.empty()) return ok_status();
    if (z.ended) return damaged("data past the stream's end");
    z.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z.stream.avail_in = static_cast<uInt>(compressed.size());
    while (z.stream.avail_in > 0 && !z.ended) {
        z.stream.next_out = reinterpret_cast<Bytef*>(z.out.data());
        z.stream.avail_out = static_cast<uInt>(z.out.size());
        const int result = inflate(&z.stream, Z_SYNC_FLUSH);
        // Z_BUF_ERROR just means that no progress was possible this time, and zlib allows the
        // stream to go on after it, so it is not treated as damage here.
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
            return damaged(std::string("compressed data that does not inflate (") +
                           (z.stream.msg != nullptr ? z.stream.msg : "zlib error") + ")");
        const std::size_t produced = z.out.size() - z.stream.avail_out;
        TORVA_TRY(keep(std::string_view(z.out.data(), produced)));
        z.ended = result == Z_STREAM_END;
        // Input left that the inflater will not take is no deflate data of this chunk.
        if (result == Z_BUF_ERROR && produced == 0) break;
    }
    if (z.stream.avail_in > 0) return damaged("data past the stream's end");
    return ok_status();
}

Outcome<std::string_view> ChunkInflater::finish() {
    // The length goes first: it is cheap and gives a clearer message than a digest mismatch for a
    // chunk that was cut short.
    if (bytes_.size() != chunk_->length)
        return damaged(std::to_string(bytes_.size()) + " bytes where " +
                       std::to_string(chunk_->length) + " are listed");
    Sha256 digest;
    digest.update(bytes_);
    std::string got = digest.finish_hex();
    if (got != chunk_->sha256) return damaged(got);
    // The view points into bytes_, so the caller must use it while this inflater is alive and in
    // place.
    return std::string_view(bytes_);
}

}  // namespace torva
