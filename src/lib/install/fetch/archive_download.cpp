/*
 * Downloads an archive over HTTP, resuming bytes kept earlier and hashing as it goes. `run` drives
 * `attempt` through the fetch loop; in each attempt `on_head` decides from the response whether to
 * continue the kept bytes or start over, and `on_chunk` then appends to the file and feeds the
 * digest. `received_`, `hashed_` and the file carry over between attempts, so a retry asks only
 * for what is missing. The digest is returned, not judged: the caller compares it with the
 * expected one.
 */
#include "install/fetch/archive_download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <thread>
#include <utility>

#include "install/fetch/background_sha256.hpp"
#include "install/fetch/fetch_loop.hpp"
#include "install/progress.hpp"
#include "io/fd_io.hpp"
#include "io/unique_fd.hpp"

namespace torva {

namespace {

// Also sets how often a pause is noticed while kept bytes are read back: once before each read.
constexpr std::size_t kHashBlock = std::size_t{1} << 20;

// One archive's download across its attempts. The archive file always holds exactly
// `received_` bytes, and the digest covers the first `hashed_` of them.
class ArchiveFetcher {
  public:
    ArchiveFetcher(const AppContext& context, const DownloadCache& cache,
                   const KeptDownload& identity, const DownloadOptions& options)
        : context_(context),
          cache_(cache),
          record_(identity),
          path_(cache.archive_path(identity.archive)),
          options_(options),
          total_(identity.size_bytes) {}

    Outcome<FetchedArchive> run(const std::optional<DownloadCache::Kept>& kept);

  private:
    Result<Unit, TransferFailure> attempt();
    Status on_head(const ResponseHead& head);
    Status on_chunk(std::string& chunk);
    Status start_over(const ResponseHead& head);
    Status continue_kept(const ResponseHead& head);
    Status open_at_received();
    Status hash_received_bytes();
    Outcome<FetchedArchive> finish();
    // Forgets the archive, its record and the digest: the next byte is the file's first.
    void drop_everything();
    void discard_kept();
    [[nodiscard]] std::vector<std::string> request_headers() const;

    const AppContext& context_;
    const DownloadCache& cache_;
    KeptDownload record_;
    std::filesystem::path path_;
    const DownloadOptions& options_;
    UniqueFd file_;
    BackgroundSha256 digest_;
    std::uint64_t received_ = 0;
    std::uint64_t hashed_ = 0;
    // Used for progress only; whether kept bytes are already whole is judged by the record's
    // `size_bytes`.
    std::uint64_t total_;
    bool used_kept_ = false;
    // Set when the server cannot continue the kept bytes: the next try starts from zero at once.
    bool restart_now_ = false;
};

Outcome<FetchedArchive> ArchiveFetcher::run(const std::optional<DownloadCache::Kept>& kept) {
    if (kept) {
        // The kept record replaces the caller's identity because it carries the validator of the
        // response those bytes came from, which `request_headers` sends.
        record_ = kept->record;
        received_ = kept->bytes;
        used_kept_ = true;
        emit_progress(context_, InstallPhase::download, received_, total_);
        // Killed after the last byte arrived: the archive may be whole already.
        if (received_ >= record_.size_bytes) {
            TORVA_TRY(hash_received_bytes());
            return FetchedArchive{digest_.finish_hex(), true};
        }
    }
    FetchLoop loop{options_, [this] { return attempt(); },
                   [this] { return std::exchange(restart_now_, false); },
                   [this](int next, int attempts) {
                       emit_progress(context_, InstallPhase::download, received_, total_,
                                     ProgressNote::retrying(next, attempts));
                   }};
    TORVA_TRY(run_fetch_loop(loop));
    return finish();
}

std::vector<std::string> ArchiveFetcher::request_headers() const {
    std::vector<std::string> headers;
    if (received_ == 0) return headers;
    // Offsets count from zero: with 1000 bytes held, "bytes=1000-" asks for the first missing one.
    headers.push_back("Range: bytes=" + std::to_string(received_) + "-");
    // If-Range makes the server send the whole file with a 200 when it has changed, which
    // `on_head` takes as a fresh start. Without a validator the range is asked for
    // unconditionally, and only the final digest can reveal a mix of two files.
    if (auto validator = record_.validator(); !validator.empty())
        headers.push_back("If-Range: " + validator);
    return headers;
}

Result<Unit, TransferFailure> ArchiveFetcher::attempt() {
    StreamHandlers handlers;
    handlers.on_head = [this](const ResponseHead& head) { return on_head(head); };
    handlers.on_chunk = [this](std::string& chunk) { return on_chunk(chunk); };
    handlers.keep_going = [this] { return check_cancel(options_); };
    auto result = http_stream_get({record_.download_url, request_headers()},
                                  HttpConfig{context_.settings.ca_file, options_.limits}, handlers);
    // 416: the server has nothing past our bytes for this validator; they are not its file.
    if (!result.ok() && result.error().status == 416 && received_ > 0) discard_kept();
    return result;
}

Status ArchiveFetcher::on_head(const ResponseHead& head) {
    if (head.status != 206) return start_over(head);
    // A missing range start counts as 0, so it is refused whenever bytes are held. Appending from
    // any other offset would leave a gap or a repeat: with 500 bytes held, a reply from 300 is
    // dropped and the next try starts from zero.
    if (head.range_first.value_or(0) != received_) {
        discard_kept();
        return LauncherError::http("the server sent bytes from " +
                                   std::to_string(head.range_first.value_or(0)) + " instead of " +
                                   std::to_string(received_));
    }
    // A partial reply with nothing held still needs the file created and its validators recorded,
    // which `continue_kept` does not do.
    if (received_ == 0) return start_over(head);
    return continue_kept(head);
}

void ArchiveFetcher::drop_everything() {
    file_.reset();
    cache_.forget(record_);
    received_ = 0;
    hashed_ = 0;
    used_kept_ = false;
    digest_.restart();
}

void ArchiveFetcher::discard_kept() {
    drop_everything();
    restart_now_ = true;
}

Status ArchiveFetcher::start_over(const ResponseHead& head) {
    // Must come before `remember`, since it forgets the cached record as well as the bytes.
    drop_everything();
    record_.etag = head.etag;
    record_.last_modified = head.last_modified;
    // Recorded before any byte is written, so a run killed midway leaves the validators that its
    // bytes need for resuming.
    TORVA_TRY(cache_.remember(record_));
    file_ = UniqueFd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file_.valid()) return LauncherError::io_errno(errno);
    total_ = head.length.value_or(record_.size_bytes);
    return ok_status();
}

Status ArchiveFetcher::continue_kept(const ResponseHead& head) {
    TORVA_TRY(open_at_received());
    TORVA_TRY(hash_received_bytes());
    if (head.range_complete) {
        total_ = *head.range_complete;
    } else if (head.length) {
        // The length of a partial reply covers only the rest: 400 bytes held and a length of 600
        // give a total of 1000.
        total_ = received_ + *head.length;
    }
    // Also set when the bytes came from an earlier attempt of this same run, since they too may
    // belong to a file the server has replaced. The caller answers a wrong digest with one more
    // download from zero when this is set.
    used_kept_ = true;
    emit_progress(context_, InstallPhase::download, received_, total_);
    return ok_status();
}

Status ArchiveFetcher::open_at_received() {
    // Still open when an earlier attempt of this run broke off. Opened without O_TRUNC, which
    // would wipe the bytes to be continued.
    if (!file_.valid()) {
        file_ = UniqueFd(::open(path_.c_str(), O_WRONLY | O_CLOEXEC));
        if (!file_.valid()) return LauncherError::io_errno(errno);
    }
    const auto at = static_cast<off_t>(received_);
    // A write that failed partway can leave bytes beyond `received_`, as `on_chunk` counts a chunk
    // only once it is written whole. They are cut off before the next byte is appended.
    if (::ftruncate(file_.get(), at) != 0) return LauncherError::io_errno(errno);
    if (::lseek(file_.get(), at, SEEK_SET) != at) return LauncherError::io_errno(errno);
    return ok_status();
}

// Brings the digest up to the bytes already in the archive, reading them back only when they
// came from an earlier run (within one run the digest kept pace as they arrived).
Status ArchiveFetcher::hash_received_bytes() {
    if (hashed_ == received_) return ok_status();
    digest_.restart();
    UniqueFd in(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return LauncherError::io_errno(errno);
    std::string block;
    std::uint64_t left = received_;
    while (left > 0) {
        TORVA_TRY(check_cancel(options_));
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kHashBlock));
        block.resize(want);
        ssize_t n = ::read(in.get(), block.data(), want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return LauncherError::io_errno(errno);
        // The file is shorter than the count of kept bytes, and without this the loop would never
        // end.
        if (n == 0) return LauncherError::io("the kept download ended early");
        block.resize(static_cast<std::size_t>(n));
        digest_.feed(block);
        left -= static_cast<std::uint64_t>(n);
    }
    // Set only after the last block, so a pause or a read error leaves the counts unequal and the
    // next call hashes again from the first byte.
    hashed_ = received_;
    return ok_status();
}

// Written here, hashed on the digest's own thread meanwhile: the chunk's bytes go there whole.
Status ArchiveFetcher::on_chunk(std::string& chunk) {
    if (auto written = write_all(file_.get(), chunk); !written.ok())
        return LauncherError::io(written.error());
    // The size is taken before `feed`, which may take the string's contents.
    received_ += chunk.size();
    hashed_ = received_;
    digest_.feed(chunk);
    emit_progress(context_, InstallPhase::download, received_, total_);
    return ok_status();
}

Outcome<FetchedArchive> ArchiveFetcher::finish() {
    // Closed by hand because a delayed write error can surface here, and the destructor could not
    // report it. `release` gives up ownership first, so the descriptor is not closed twice.
    if (::close(file_.release()) != 0) return LauncherError::io_errno(errno);
    return FetchedArchive{digest_.finish_hex(), used_kept_};
}

}  // namespace

Status check_cancel(const DownloadOptions& options) {
    if (options.cancel != nullptr && options.cancel->raised()) return LauncherError::cancelled();
    return ok_status();
}

Status wait_unless_cancelled(const DownloadOptions& options, std::chrono::milliseconds wait) {
    if (options.cancel == nullptr) {
        std::this_thread::sleep_for(wait);
        return ok_status();
    }
    // True means the signal was raised, which ends the wait as a cancellation.
    if (options.cancel->sleep_for(wait)) return LauncherError::cancelled();
    return ok_status();
}

Outcome<FetchedArchive> fetch_archive(const AppContext& context, const DownloadCache& cache,
                                      const KeptDownload& identity,
                                      const std::optional<DownloadCache::Kept>& kept,
                                      const DownloadOptions& options) {
    ArchiveFetcher fetcher(context, cache, identity, options);
    return fetcher.run(kept);
}

}  // namespace torva
