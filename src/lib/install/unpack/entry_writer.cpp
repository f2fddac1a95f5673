/*
 * Turns one archive entry's data into a checked file on disk. create opens the file and, for
 * deflate entries, starts zlib; feed passes bytes through the inflater or straight on to
 * write_out, which counts, hashes and writes them; finish compares count and hash with the list.
 * Until finish succeeds the destructor unlinks the file, so giving up early needs no cleanup by
 * the caller. The writer keeps a pointer to its ListedEntry, which must outlive it.
 */
#include "install/unpack/entry_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "io/fd_io.hpp"

namespace torva {

namespace {

constexpr std::size_t kInflateBlock = std::size_t{256} << 10;
constexpr int kRawDeflateWindow = -15;  // no zlib or gzip wrapper: a zip holds the bare stream

}  // namespace

// zlib's internal state points back at its z_stream, so the struct must not change address; it is
// therefore uncopyable and held by unique_ptr, which still lets EntryWriter move.
struct EntryWriter::Inflater {
    z_stream stream{};
    bool ended = false;
    std::string out = std::string(kInflateBlock, '\0');

    Inflater() = default;
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    ~Inflater() { inflateEnd(&stream); }
};

Outcome<UniqueFd> create_staged_file(const std::filesystem::path& path) {
    std::error_code code;
    std::filesystem::create_directories(path.parent_path(), code);
    if (code) return LauncherError::io(code);
    UniqueFd file(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file.valid()) return LauncherError::io_errno(errno);
    return file;
}

Outcome<EntryWriter> EntryWriter::create(const std::filesystem::path& folder,
                                         const ListedEntry& entry) {
    std::filesystem::path path = folder / entry.path;
    TORVA_TRY_ASSIGN(file, create_staged_file(path));
    // Built before zlib starts, so that if inflateInit2 fails the destructor removes the new file.
    EntryWriter writer(entry, std::move(path), std::move(file));
    if (entry.data.method == ZipMethod::deflate) {
        writer.inflater_ = std::make_unique<Inflater>();
        if (inflateInit2(&writer.inflater_->stream, kRawDeflateWindow) != Z_OK)
            return LauncherError::install("cannot start inflating " + entry.path);
    }
    return writer;
}

EntryWriter::EntryWriter(const ListedEntry& entry, std::filesystem::path path, UniqueFd file)
    : entry_(&entry), path_(std::move(path)), file_(std::move(file)) {}

EntryWriter::EntryWriter(EntryWriter&& other) noexcept
    : entry_(other.entry_),
      path_(std::move(other.path_)),
      file_(std::move(other.file_)),
      inflater_(std::move(other.inflater_)),
      digest_(std::move(other.digest_)),
      written_(other.written_),
      finished_(other.finished_) {
    // A moved-from path may keep its text, and the old object would then unlink the file that the
    // new one is writing.
    other.path_.clear();
}

EntryWriter::~EntryWriter() {
    if (!finished_ && !path_.empty()) ::unlink(path_.c_str());
}

LauncherError EntryWriter::damaged(const std::string& what) const {
    return LauncherError::integrity_text(entry_->path + ": expected sha256 " + entry_->sha256 +
                                         ", got " + what);
}

Status EntryWriter::write_out(std::string_view bytes) {
    // Counted before writing, so the block that passes the listed size is not written at all.
    written_ += bytes.size();
    // More than listed is damage already; stopping here keeps a hostile stream off the disk.
    if (written_ > entry_->size)
        return damaged("more than the listed " + std::to_string(entry_->size) + " bytes");
    digest_.update(bytes);
    if (auto done = write_all(file_.get(), bytes); !done.ok())
        return LauncherError::io(done.error());
    return ok_status();
}

Status EntryWriter::feed(std::string_view compressed) {
    if (!inflater_) return write_out(compressed);
    Inflater& z = *inflater_;
    if (z.ended) return compressed.empty() ? ok_status() : damaged("data past the stream's end");
    z.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z.stream.avail_in = static_cast<uInt>(compressed.size());
    while (z.stream.avail_in > 0 && !z.ended) {
        z.stream.next_out = reinterpret_cast<Bytef*>(z.out.data());
        z.stream.avail_out = static_cast<uInt>(z.out.size());
        const int result = inflate(&z.stream, Z_NO_FLUSH);
        // Z_BUF_ERROR only says that no progress was possible with the buffers given; it is not
        // damage, and the break below keeps it from looping forever.
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
            return damaged(std::string("compressed data that does not inflate (") +
                           (z.stream.msg != nullptr ? z.stream.msg : "zlib error") + ")");
        }
        const std::size_t produced = z.out.size() - z.stream.avail_out;
        TORVA_TRY(write_out(std::string_view(z.out.data(), produced)));
        z.ended = result == Z_STREAM_END;
        if (result == Z_BUF_ERROR && produced == 0) break;
    }
    if (z.ended && z.stream.avail_in > 0) return damaged("data past the stream's end");
    return ok_status();
}

Status EntryWriter::finish() {
    if (inflater_ && !inflater_->ended) return damaged("a compressed stream cut short");
    if (written_ != entry_->size)
        return damaged(std::to_string(written_) + " bytes where " + std::to_string(entry_->size) +
                       " are listed");
    std::string got = digest_.finish_hex();
    if (got != entry_->sha256) return damaged(got);
    // The listed mode is applied only once size and hash agree, so content that fails the check
    // does not get it.
    if (::fchmod(file_.get(), entry_->mode) != 0) return LauncherError::io_errno(errno);
    // release gives up the descriptor so that file_ does not close it again; the result is tested
    // because a delayed write error may show up only at close.
    if (::close(file_.release()) != 0) return LauncherError::io_errno(errno);
    finished_ = true;
    return ok_status();
}

}  // namespace torva
