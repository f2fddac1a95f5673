/*
 * Builds release archives in memory and serves them from a local server. make_chunked_zip lists
 * the folders and files in name order, packs each file, and appends header and data to one growing
 * string. Every recorded offset is that string's size at the moment of writing, so the order of
 * the appends matters. The central directory comes last. chunked_file_list then points each
 * chunked entry at its slice of the companion, and ChunkedRelease publishes zip, companion and
 * list, with digests taken from the exact bytes served.
 */
#include "support/chunked_builds.hpp"

#include <zlib.h>

#include <array>
#include <stdexcept>

#include "core/json.hpp"
#include "support/game_builds.hpp"
#include "support/temp_dir.hpp"

namespace torva::test {

namespace {

// A chunk can be shorter than this only when it is the last one, as no cut is tried earlier.
constexpr std::size_t kMinChunk = std::size_t{64} << 10;
constexpr std::size_t kMaxChunk = std::size_t{1} << 20;
constexpr std::size_t kAverageChunk = std::size_t{256} << 10;
// High bits of the gear hash: a harder test before the average size, an easier one after.
constexpr std::uint64_t kHardMask = ((std::uint64_t{1} << 20) - 1) << 44;
// The hard test passes about once in 1,048,576 bytes and the easy one about once in 65,536, so
// most cuts fall soon after the average size instead of spreading up to the maximum.
constexpr std::uint64_t kEasyMask = ((std::uint64_t{1} << 16) - 1) << 48;

// The table comes from a fixed seed and is filled once, on first use. Two builds share cuts only
// because they share these values; changing the seed or the mixing moves the cuts.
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

// Answers the length of the first chunk of `rest`, which is above zero unless `rest` is empty.
std::size_t next_cut(std::string_view rest) {
    if (rest.size() <= kMinChunk) return rest.size();
    const std::size_t end = std::min(rest.size(), kMaxChunk);
    // The hash starts afresh for each chunk, so a cut depends only on bytes after the previous
    // cut. Once two builds cut at the same content, they go on cutting alike for as long as their
    // bytes agree.
    std::uint64_t hash = 0;
    for (std::size_t i = kMinChunk; i < end; ++i) {
        // Each step shifts older bytes one bit up, so a byte has no influence after 64 more. The
        // cast keeps bytes of 0x80 and above from becoming negative indexes.
        hash = (hash << 1) + gear()[static_cast<unsigned char>(rest[i])];
        const std::uint64_t mask = i < kAverageChunk ? kHardMask : kEasyMask;
        // The byte that passes the test still belongs to this chunk.
        if ((hash & mask) == 0) return i + 1;
    }
    return end;
}

// Low byte first, as zip fields and the chunk tables need: put32 of 0x04034b50 writes 50 4b 03 04.
void put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

// Turns each pair of hex digits into one byte, so a SHA-256 takes 32 bytes in a table instead of
// 64.
std::string raw_digest(std::string_view bytes) {
    const std::string hex = sha256_hex(bytes);
    std::string raw;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        raw += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return raw;
}

// Deflates `content` whole, flushed fully at the end of each of `lengths` (the last one ends the
// stream), and answers the compressed bytes of each.
std::vector<std::string> deflate_in_chunks(std::string_view content,
                                           const std::vector<std::size_t>& lengths) {
    z_stream z{};
    // Negative window bits ask for raw deflate without the zlib header and checksum, which is the
    // form a zip entry holds.
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::vector<std::string> parts;
    std::size_t at = 0;
    std::string out(std::size_t{1} << 16, '\0');
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        const bool last = i + 1 == lengths.size();
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data() + at));
        z.avail_in = static_cast<uInt>(lengths[i]);
        at += lengths[i];
        std::string part;
        int result = Z_OK;
        // A flush is complete only when deflate leaves room in the buffer; the final part runs on
        // until the stream ends. A part of 150,000 compressed bytes takes three rounds: 65,536,
        // 65,536 and 18,928.
        do {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            // A full flush ends on a byte boundary and forgets the earlier input, so a part can be
            // inflated without those before it, while all of them joined are still one valid
            // stream.
            result = deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
            part.append(out.data(), out.size() - z.avail_out);
        } while (last ? result != Z_STREAM_END : z.avail_out == 0);
        parts.push_back(std::move(part));
    }
    deflateEnd(&z);
    return parts;
}

// When chunked, `lengths` and `parts` match index by index. Otherwise `lengths` is empty and
// `parts` has exactly one element. For a stored file the parts hold the raw bytes.
struct Packed {
    bool stored = false;
    std::vector<std::size_t> lengths;  // of the chunks, when chunked
    std::vector<std::string> parts;    // the compressed bytes of each chunk (one: whole)
};

Packed pack(std::string_view content) {
    Packed packed;
    // An empty file still gets one empty part, because the caller takes parts.front() of a file
    // that is not chunked.
    if (content.empty()) {
        packed.stored = true;
        packed.parts.emplace_back();
        return packed;
    }
    const bool chunked = content.size() >= kChunkedFileBytes;
    const std::vector<std::size_t> lengths =
        chunked ? chunk_lengths(content) : std::vector<std::size_t>{content.size()};
    std::vector<std::string> parts = deflate_in_chunks(content, lengths);
    std::size_t compressed = 0;
    for (const auto& part : parts) compressed += part.size();
    // Deflated only when it saves at least 3 %.
    packed.stored = compressed * 100 > content.size() * 97;
    // The choice covers the whole file, as a zip entry has a single method. Of 1,000 bytes, 970
    // compressed stay deflated (97,000 is not above 97,000) and 971 are stored. The cuts stay the
    // same, since they were made on the raw content.
    if (packed.stored) {
        parts.clear();
        std::size_t at = 0;
        for (std::size_t length : lengths) {
            parts.emplace_back(content.substr(at, length));
            at += length;
        }
    }
    if (chunked) packed.lengths = lengths;
    packed.parts = std::move(parts);
    return packed;
}

// Written twice, in the local header and in the central directory, so both copies agree. The
// defaults suit a folder: no data, no checksum, method 0.
struct DirectoryRecord {
    std::string name;
    std::uint32_t crc = 0;
    std::uint32_t compressed = 0;
    std::uint32_t size = 0;
    std::uint16_t method = 0;
    std::uint32_t external = 0;
    std::uint32_t local_offset = 0;
};

// Appends the fixed fields and the name, with no extra field, so the entry's data starts exactly
// where the string ends afterwards.
void put_header(std::string& zip, const DirectoryRecord& record) {
    put32(zip, 0x04034b50);
    put16(zip, 20);
    put16(zip, 0);  // no data descriptor: sizes are known before the data
    put16(zip, record.method);
    // The constant time and date keep the clock out of the zip's bytes and its digest.
    put16(zip, 0);
    put16(zip, 0x5a21);  // 2025-01-01
    put32(zip, record.crc);
    put32(zip, record.compressed);
    put32(zip, record.size);
    put16(zip, static_cast<std::uint32_t>(record.name.size()));
    put16(zip, 0);
    zip += record.name;
}

// Must run once, after the last entry, because it records the current end of the zip as the
// directory's start. Counts are 16 bits wide and offsets 32, which bounds the archives this can
// describe.
void put_directory(std::string& zip, const std::vector<DirectoryRecord>& records) {
    const auto start = static_cast<std::uint32_t>(zip.size());
    for (const auto& record : records) {
        put32(zip, 0x02014b50);
        put16(zip, (3U << 8) | 20U);  // made on Unix: the external attributes hold the mode
        put16(zip, 20);
        put16(zip, 0);
        put16(zip, record.method);
        put16(zip, 0);
        put16(zip, 0x5a21);
        put32(zip, record.crc);
        put32(zip, record.compressed);
        put32(zip, record.size);
        put16(zip, static_cast<std::uint32_t>(record.name.size()));
        put16(zip, 0);
        put16(zip, 0);
        put16(zip, 0);
        put16(zip, 0);
        put32(zip, record.external);
        put32(zip, record.local_offset);
        zip += record.name;
    }
    // Measured before the end record is added, which is not part of the directory's size.
    const auto size = static_cast<std::uint32_t>(zip.size()) - start;
    put32(zip, 0x06054b50);
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, static_cast<std::uint32_t>(records.size()));
    put16(zip, static_cast<std::uint32_t>(records.size()));
    put32(zip, size);
    put32(zip, start);
    put16(zip, 0);
}

// "a/b/c.txt" gives "a/", "a/b/" and itself. The set drops folders shared by several files, and
// sorts a folder ahead of its contents because its name is their prefix.
std::set<std::string> names_with_folders(const std::map<std::string, std::string>& files) {
    std::set<std::string> names;
    for (const auto& [path, content] : files) {
        names.insert(path);
        for (std::size_t slash = path.find('/'); slash != std::string::npos;
             slash = path.find('/', slash + 1))
            names.insert(path.substr(0, slash + 1));
    }
    return names;
}

}  // namespace

// The lengths add up to the content's size; empty content gives none.
std::vector<std::size_t> chunk_lengths(std::string_view content) {
    std::vector<std::size_t> lengths;
    while (!content.empty()) {
        const std::size_t cut = next_cut(content);
        lengths.push_back(cut);
        content.remove_prefix(cut);
    }
    return lengths;
}

// Throws for folders too, since they have no entry. The reference lives as long as the zip
// object's entries.
const MadeEntry& ChunkedZip::entry(const std::string& path) const {
    for (const auto& made : entries)
        if (made.path == path) return made;
    throw std::runtime_error("not in the zip: " + path);
}

ChunkedZip make_chunked_zip(const std::map<std::string, std::string>& files,
                            const std::set<std::string>& programs) {
    ChunkedZip made;
    std::vector<DirectoryRecord> records;
    for (const auto& name : names_with_folders(files)) {
        DirectoryRecord record;
        record.name = name;
        // Taken before the header is written: the directory points at the header, while
        // data_offset below points past it.
        record.local_offset = static_cast<std::uint32_t>(made.zip.size());
        if (name.back() == '/') {
            // The Unix mode sits in the upper 16 bits of the attributes.
            record.external = (040755U) << 16;
            put_header(made.zip, record);
            records.push_back(record);
            continue;
        }
        const std::string& content = files.at(name);
        const bool program = content.rfind("#!", 0) == 0 || programs.contains(name);
        record.external = (program ? 0100755U : 0100644U) << 16;
        const Packed packed = pack(content);
        record.method = packed.stored ? 0 : 8;
        record.size = static_cast<std::uint32_t>(content.size());
        record.crc = static_cast<std::uint32_t>(crc32(
            0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
        // Summed first, because the header carries the compressed size and precedes the data.
        for (const auto& part : packed.parts)
            record.compressed += static_cast<std::uint32_t>(part.size());
        put_header(made.zip, record);
        MadeEntry entry{name, packed.stored, made.zip.size(), record.compressed, {}, {}};
        std::uint64_t offset = 0;
        for (std::size_t i = 0; i < packed.lengths.size(); ++i) {
            const std::string_view bytes =
                std::string_view(content).substr(offset, packed.lengths[i]);
            // The digest covers the uncompressed bytes, and archive_offset is read before the part
            // is appended.
            MadeChunk chunk{static_cast<std::uint32_t>(packed.lengths[i]),
                            static_cast<std::uint32_t>(packed.parts[i].size()), sha256_hex(bytes),
                            offset, made.zip.size()};
            // One table row is 4 + 4 + 32 = 40 bytes.
            put32(entry.table, chunk.length);
            put32(entry.table, chunk.compressed_length);
            entry.table += raw_digest(bytes);
            entry.chunks.push_back(chunk);
            offset += chunk.length;
            made.zip += packed.parts[i];
        }
        // A file that is not chunked skipped the loop above, so its single part goes in here.
        if (packed.lengths.empty()) made.zip += packed.parts.front();
        made.companion += entry.table;
        made.entries.push_back(std::move(entry));
        records.push_back(record);
    }
    put_directory(made.zip, records);
    return made;
}

std::string chunked_file_list(const std::filesystem::path& work, const ChunkedZip& made,
                              const std::string& companion_url) {
    Json list = Json::parse(release_file_list(work, made.zip));
    // Runs through the companion in step with the list. This relies on the list naming files in
    // zip order: after a first table of 20 chunks, the next one starts at 800.
    std::uint64_t at = 0;
    bool any = false;
    for (auto& item : list["entries"]) {
        // Folders must be skipped before the lookup, which would throw for them.
        if (item["type"] != "file") continue;
        const MadeEntry& entry = made.entry(item["path"].get<std::string>());
        if (entry.chunks.empty()) continue;
        item["chunks"] = Json{
            {"offset", at}, {"length", entry.table.size()}, {"sha256", sha256_hex(entry.table)}};
        at += entry.table.size();
        any = true;
    }
    if (!any) return list.dump();
    // Copies the list key by key to put the companion's reference in just before the entries.
    Json head;
    for (auto& [key, value] : list.items()) {
        if (key == "entries")
            head["chunkTables"] = Json{{"url", companion_url},
                                       {"sha256", sha256_hex(made.companion)},
                                       {"sizeBytes", made.companion.size()}};
        head[key] = value;
    }
    return head.dump();
}

// Members are built in declaration order: the server needs the zip, and the manifest needs the
// server's address. The list needs that address too, so it is filled in the body.
ChunkedRelease::ChunkedRelease(const std::filesystem::path& work,
                               const std::map<std::string, std::string>& files,
                               const std::string& version, const std::string& build_id)
    : made(make_chunked_zip(files)),
      server(made.zip),
      manifest(
          game_manifest(server.url(), sha256_hex(made.zip), made.zip.size(), version, build_id)) {
    list = chunked_file_list(work, made, server.url("/torva.chunks"));
    server.serve("/torva.chunks", made.companion);
    serve_list(list);
}

// Updates the served bytes and the manifest's digest and size together, so they keep matching. The
// `list` member stays as it was.
void ChunkedRelease::serve_list(const std::string& bytes) {
    server.serve("/files.json", bytes);
    manifest.client.mac->files =
        FileListRef{server.url("/files.json"), sha256_hex(bytes), bytes.size()};
}

// Compares the whole target, query included, and keeps the order of the record.
std::vector<SeenRequest> ChunkedRelease::requests_for(const std::string& target) const {
    std::vector<SeenRequest> seen;
    for (const auto& request : server.requests())
        if (request.target == target) seen.push_back(request);
    return seen;
}

std::vector<SeenRequest> ChunkedRelease::archive_requests() const {
    return requests_for("/file");
}

// "bytes=0-99" becomes "0-99"; a request without a range stays "".
std::vector<std::string> ChunkedRelease::archive_ranges() const {
    std::vector<std::string> ranges;
    for (const auto& request : archive_requests())
        ranges.push_back(request.range.starts_with("bytes=") ? request.range.substr(6)
                                                             : request.range);
    return ranges;
}

// Adds up file bytes only, as the server does not count the text of error answers.
std::size_t ChunkedRelease::archive_bytes_sent() const {
    std::size_t sent = 0;
    for (const auto& request : archive_requests()) sent += request.body_bytes_sent;
    return sent;
}

std::string compressible_bytes(std::size_t size, std::uint64_t seed) {
    static const std::array<const char*, 16> syllables = {"ka", "lo",  "mi", "ru", "ten", "so",
                                                          "va", "qe",  "zu", "ni", "por", "da",
                                                          "xi", "ble", "fo", "gar"};
    std::string bytes;
    bytes.reserve(size + 8);
    // The multiplier is odd, so different seeds give different starting states.
    std::uint64_t state = 0x243f6a8885a308d3ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
    while (bytes.size() < size) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // One to four syllables, each picked by its own four bits from bit 8 upwards; about one
        // word in eleven ends a line.
        const auto word = 1 + (state & 3);
        for (std::uint64_t i = 0; i < word; ++i) bytes += syllables[(state >> (8 + 4 * i)) & 15];
        bytes += (state >> 40) % 11 == 0 ? ".\n" : " ";
    }
    bytes.resize(size);
    return bytes;
}

}  // namespace torva::test
