/*
 * Builds a zip, its file list and its companion of chunk tables in memory, then offers them from
 * test servers. make_chunked_archive walks the files and has ZipWriter append each entry, while
 * the archive records where the data and table landed; finish then writes the directory those
 * entries need. chunked_file_list turns the records into JSON, and ChunkedBuild serves the
 * results. Offsets and digests are taken from the finished bytes, so the steps must run in that
 * order.
 */
#include "support/chunked_build.hpp"

#include <zlib.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "core/json.hpp"
#include "support/game_builds.hpp"

namespace torva::test {

namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndRecord = 0x06054b50;
// The high byte names Unix as the maker, so readers take the upper half of the external attributes
// as a Unix mode; 3 << 8 | 20 is 788.
constexpr std::uint16_t kMadeOnUnix = 3 << 8 | 20;
constexpr std::uint16_t kNeeded = 20;
// Octal type bits joined to the permissions: a 0644 file becomes 0100644, then moves up 16 bits
// into the external attributes.
constexpr unsigned kFileType = 0100000;
constexpr unsigned kFolderType = 0040000;
constexpr std::size_t kOutBlock = 64 << 10;

// Zip numbers are little-endian: 0x04034b50 comes out as the bytes 50 4b 03 04. Only the low 16
// bits are kept, so name lengths and entry counts must stay below 65536.
void put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

// Raw deflate with a full flush after each chunk, so each chunk's output is byte-aligned and
// inflates without what came before; the last chunk ends the stream. Answers each chunk's
// compressed length.
std::vector<std::uint32_t> deflate_in_chunks(const std::string& content,
                                             const std::vector<std::uint32_t>& chunks,
                                             std::string& out) {
    z_stream stream{};
    // Negative window bits ask for raw deflate without the zlib header and trailer, which is what
    // a zip entry holds.
    if (deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::vector<std::uint32_t> lengths;
    std::vector<std::uint32_t> pieces = chunks;
    // An unchunked file is compressed as one piece, so the answer then holds one length although
    // `chunks` is empty.
    if (pieces.empty()) pieces.push_back(static_cast<std::uint32_t>(content.size()));
    std::size_t at = 0;
    std::string block(kOutBlock, '\0');
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const bool last = i + 1 == pieces.size();
        // zlib's input pointer is not const here, but deflate only reads through it. Nothing
        // checks the bounds, so the lengths must add up to the content's size;
        // make_chunked_archive checks that first.
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data() + at));
        stream.avail_in = pieces[i];
        at += pieces[i];
        const std::size_t before = out.size();
        int result = Z_OK;
        // A full output block may mean more is waiting, so the same flush is repeated until room
        // is left over. The last piece must also reach Z_STREAM_END, or the stream would lack its
        // end.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(block.data());
            stream.avail_out = static_cast<uInt>(block.size());
            result = deflate(&stream, last ? Z_FINISH : Z_FULL_FLUSH);
            out.append(block.data(), block.size() - stream.avail_out);
        } while (stream.avail_out == 0 || (last && result != Z_STREAM_END));
        // Counts what this piece added to `out`, flush marker included, so the lengths add up to
        // the entry's whole compressed data.
        lengths.push_back(static_cast<std::uint32_t>(out.size() - before));
    }
    deflateEnd(&stream);
    return lengths;
}

// Turns each pair of hex digits into one byte, so the 64 digits of a SHA-256 become 32 bytes.
std::string raw_digest(const std::string& bytes) {
    const std::string hex = sha256_hex(bytes);
    std::string raw;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        raw += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return raw;
}

// One row per chunk, with no header: length, compressed length and the digest of the uncompressed
// chunk, 4 + 4 + 32 = 40 bytes. Five chunks make a table of 200 bytes.
std::string table_of(const std::string& content, const std::vector<std::uint32_t>& chunks,
                     const std::vector<std::uint32_t>& compressed) {
    std::string table;
    std::size_t at = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        put32(table, chunks[i]);
        put32(table, compressed[i]);
        table += raw_digest(content.substr(at, chunks[i]));
        at += chunks[i];
    }
    return table;
}

// What the directory must repeat about an entry, kept until finish() writes it after all the data.
struct Central {
    std::string name;
    std::uint16_t method;
    std::uint32_t crc, compressed, size, external, local_offset;
};

class ZipWriter {
  public:
    void folder(const std::string& path, ChunkedArchive& archive) {
        MadeEntry made{.path = path, .mode = 0755, .folder = true};
        // The trailing slash marks a folder in a zip; the recorded path stays without it, and that
        // is the form the file list uses.
        add(path + "/", "", 0, (kFolderType | made.mode) << 16, 0, 0);
        archive.entries.push_back(made);
    }

    void file(const ChunkedFile& file, ChunkedArchive& archive) {
        std::string data;
        std::vector<std::uint32_t> compressed;
        if (file.method == EntryMethod::stored) {
            data = file.content;
            // Stored bytes are the content itself, so each chunk's compressed length equals its
            // plain length.
            compressed = file.chunks;
        } else {
            compressed = deflate_in_chunks(file.content, file.chunks, data);
        }
        // The zip checksum covers the uncompressed content, whichever method is used.
        const auto crc =
            static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(file.content.data()),
                                             static_cast<uInt>(file.content.size())));
        const std::uint64_t offset = add(
            file.path, data, file.method == EntryMethod::stored ? 0 : 8,
            (kFileType | file.mode) << 16, crc, static_cast<std::uint32_t>(file.content.size()));
        MadeEntry made{.path = file.path,
                       .size = file.content.size(),
                       .sha256 = sha256_hex(file.content),
                       .data_offset = offset,
                       .data_length = data.size(),
                       .method = file.method,
                       .mode = file.mode};
        if (!file.chunks.empty()) {
            const std::string table = table_of(file.content, file.chunks, compressed);
            // Read before the table is appended, so it is where the table starts: 0 for the first
            // chunked file, then wherever the companion ended.
            made.table_offset = archive.companion.size();
            made.table_length = table.size();
            made.table_sha256 = sha256_hex(table);
            made.compressed = compressed;
            archive.companion += table;
        }
        archive.unpacked_bytes += file.content.size();
        archive.entries.push_back(made);
    }

    // Call once, after the last entry: the archive is moved out at the end and the writer is
    // spent.
    std::string finish() {
        const auto directory = static_cast<std::uint32_t>(zip_.size());
        for (const Central& c : central_) {
            put32(zip_, kCentralHeader);
            put16(zip_, kMadeOnUnix);
            put16(zip_, kNeeded);
            put16(zip_, 0);
            put16(zip_, c.method);
            put32(zip_, 0);  // time and date
            put32(zip_, c.crc);
            put32(zip_, c.compressed);
            put32(zip_, c.size);
            put16(zip_, static_cast<std::uint32_t>(c.name.size()));
            put32(zip_, 0);  // extra field and comment lengths
            put32(zip_, 0);  // disk and internal attributes
            put32(zip_, c.external);
            put32(zip_, c.local_offset);
            zip_ += c.name;
        }
        // Measured before the end record is added, because that record must state the directory's
        // size without itself.
        const auto size = static_cast<std::uint32_t>(zip_.size() - directory);
        put32(zip_, kEndRecord);
        put32(zip_, 0);
        // The count is written twice, for this disk and for the whole archive, which are the same
        // in a single-file zip.
        put16(zip_, static_cast<std::uint32_t>(central_.size()));
        put16(zip_, static_cast<std::uint32_t>(central_.size()));
        put32(zip_, size);
        put32(zip_, directory);
        put16(zip_, 0);
        return std::move(zip_);
    }

  private:
    // Answers where the entry's data starts.
    std::uint64_t add(const std::string& name, const std::string& data, std::uint16_t method,
                      std::uint32_t external, std::uint32_t crc, std::uint32_t size) {
        // The directory points at the header, while callers need the data, so both places are
        // noted. The header takes 30 bytes plus the name: a first entry "Game.app/" has its data
        // at 39.
        const auto local = static_cast<std::uint32_t>(zip_.size());
        put32(zip_, kLocalHeader);
        put16(zip_, kNeeded);
        put16(zip_, 0);
        put16(zip_, method);
        put32(zip_, 0);
        put32(zip_, crc);
        put32(zip_, static_cast<std::uint32_t>(data.size()));
        put32(zip_, size);
        put16(zip_, static_cast<std::uint32_t>(name.size()));
        put16(zip_, 0);
        zip_ += name;
        const std::uint64_t offset = zip_.size();
        zip_ += data;
        central_.push_back(
            {name, method, crc, static_cast<std::uint32_t>(data.size()), size, external, local});
        return offset;
    }

    std::string zip_;
    std::vector<Central> central_;
};

Json list_entry(const MadeEntry& made) {
    if (made.folder) return Json{{"path", made.path}, {"type", "dir"}, {"mode", made.mode}};
    Json entry{{"path", made.path},
               {"type", "file"},
               {"mode", made.mode},
               {"size", made.size},
               {"sha256", made.sha256},
               {"data",
                {{"offset", made.data_offset},
                 {"length", made.data_length},
                 {"method", made.method == EntryMethod::stored ? 0 : 8}}}};
    // A chunked file's table has at least one row, so length zero can stand for "not chunked".
    if (made.table_length != 0)
        entry["chunks"] = Json{{"offset", made.table_offset},
                               {"length", made.table_length},
                               {"sha256", made.table_sha256}};
    return entry;
}

}  // namespace

// 70000 bytes in chunks of 16384 give four full ones and a last of 4464. A size of 0 gives an
// empty list, which means unchunked; `each` must not be 0, or the loop would never end.
std::vector<std::uint32_t> fixed_chunks(std::size_t size, std::uint32_t each) {
    std::vector<std::uint32_t> lengths;
    for (std::size_t at = 0; at < size; at += each)
        lengths.push_back(static_cast<std::uint32_t>(std::min<std::size_t>(each, size - at)));
    return lengths;
}

// The reference points into `entries`, so it lasts only as long as the archive and its vector stay
// unchanged.
const MadeEntry& ChunkedArchive::entry(const std::string& path) const {
    for (const auto& made : entries)
        if (made.path == path) return made;
    throw std::runtime_error("not in the archive: " + path);
}

ChunkedArchive make_chunked_archive(const std::vector<ChunkedFile>& files) {
    ChunkedArchive archive;
    ZipWriter writer;
    std::set<std::string> folders;
    for (const ChunkedFile& file : files) {
        // Stops at each slash, so "a/b/c.txt" yields "a" and then "a/b", parents first. The set
        // keeps a folder shared by several files from being written twice.
        for (std::size_t slash = file.path.find('/'); slash != std::string::npos;
             slash = file.path.find('/', slash + 1)) {
            const std::string folder = file.path.substr(0, slash);
            if (folders.insert(folder).second) writer.folder(folder, archive);
        }
        std::uint64_t chunked = 0;
        for (auto length : file.chunks) chunked += length;
        if (!file.chunks.empty() && chunked != file.content.size())
            throw std::runtime_error("the chunks of " + file.path + " do not cover it");
        writer.file(file, archive);
    }
    archive.zip = writer.finish();
    return archive;
}

std::string chunked_file_list(const ChunkedArchive& archive, const std::string& companion_url) {
    Json head{{"format", 1},
              {"archiveSha256", sha256_hex(archive.zip)},
              {"archiveSizeBytes", archive.zip.size()},
              {"unpackedBytes", archive.unpacked_bytes}};
    // Left out when no file is chunked, as the companion is then empty and there is nothing to
    // point at.
    if (!archive.companion.empty())
        head["chunkTables"] = Json{{"url", companion_url},
                                   {"sha256", sha256_hex(archive.companion)},
                                   {"sizeBytes", archive.companion.size()}};
    std::string text = dump_json(head);
    text.pop_back();  // the closing brace: the entries follow, one a line
    text += ",\"entries\":[\n";
    for (std::size_t i = 0; i < archive.entries.size(); ++i)
        text += dump_json(list_entry(archive.entries[i])) +
                (i + 1 < archive.entries.size() ? ",\n" : "\n");
    return text + "]}\n";
}

// Members are initialised in the order the header declares them, and each needs earlier ones: the
// servers need the archive's bytes, the list needs the companion's address, and the manifest needs
// the server's.
ChunkedBuild::ChunkedBuild(const std::vector<ChunkedFile>& files, const std::string& version,
                           const std::string& build_id)
    : archive(make_chunked_archive(files)),
      server(archive.zip),
      companion_host(archive.companion),
      list(chunked_file_list(archive, companion_host.url())),
      manifest(game_manifest(server.url(), sha256_hex(archive.zip), archive.zip.size(), version,
                             build_id)) {
    server.serve("/files.json", list);
    // The reference carries the digest and size of the very text served above, so `list` must not
    // change afterwards.
    manifest.client.mac->files =
        FileListRef{server.url("/files.json"), sha256_hex(list), list.size()};
}

}  // namespace torva::test
