/*
 * Fetches an archive's byte ranges one after another and cuts each answer, as it streams in, into
 * the files and chunks it holds. For each range the shared fetch loop calls try_range, whose
 * request feeds on_head and then on_chunk; on_chunk passes bytes to an entry writer or a chunk
 * inflater. Two things outlast a try: next_piece_, which tells the next request where to start,
 * and the pinned validator, which ties every range to one version of the archive. The half-done
 * piece does not.
 */
#include "install/fetch/range_fetch.hpp"

#include <optional>

#include "install/fetch/chunk_inflater.hpp"
#include "install/fetch/fetch_loop.hpp"
#include "install/fetch/size_bound.hpp"
#include "install/progress.hpp"
#include "install/unpack/entry_writer.hpp"

namespace torva {

namespace {

class RangeFetcher {
  public:
    RangeFetcher(const AppContext& context, const RangeFetch& request)
        : context_(context), request_(request) {}

    Status run();

  private:
    Status fetch_range(const ByteRange& range);
    Result<Unit, TransferFailure> try_range();
    Result<Unit, TransferFailure> attempt(const ByteRange& range);
    Status on_head(const ResponseHead& head);
    Status on_chunk(std::string_view chunk);
    Status start_piece(const FetchPiece& piece);
    Status feed_piece(const FetchPiece& piece, std::string_view bytes);
    Status finish_piece(const FetchPiece& piece);
    [[nodiscard]] std::vector<std::string> headers() const;

    const AppContext& context_;
    const RangeFetch& request_;
    std::string validator_;  // pinned by the first answer
    bool pinned_ = false;
    // Within the range being fetched: the next entry to complete and where the stream stands.
    const ByteRange* range_ = nullptr;
    // Counts the pieces finished in this range, and is reset when a new range begins, not when a
    // try does.
    std::size_t next_piece_ = 0;
    // An offset in the archive, not in the answer, so it compares directly with the pieces'
    // offsets.
    std::uint64_t position_ = 0;
    std::uint64_t asked_from_ = 0;
    std::optional<EntryWriter> writer_;      // a whole entry's
    std::optional<ChunkInflater> inflater_;  // a chunk's
    bool piece_started_ = false;
    std::uint64_t done_before_range_ = 0;  // the bytes of the ranges already fetched
};

Status RangeFetcher::run() {
    emit_progress(context_, InstallPhase::download, 0, request_.total);
    for (const auto& range : request_.ranges) {
        TORVA_TRY(fetch_range(range));
        // Added only after the whole range succeeded, so progress within the next range starts
        // from a settled sum.
        done_before_range_ += range.length();
    }
    return ok_status();
}

Status RangeFetcher::fetch_range(const ByteRange& range) {
    range_ = &range;
    next_piece_ = 0;
    // The loop's two optional callbacks stay empty: resuming is handled through next_piece_, and
    // retries are not announced.
    return run_fetch_loop({request_.options, [this] { return try_range(); }});
}

Result<Unit, TransferFailure> RangeFetcher::try_range() {
    auto tried = attempt(*range_);
    // A file left part-written is removed and a chunk part-received dropped: the next try
    // fetches them again.
    writer_.reset();
    inflater_.reset();
    piece_started_ = false;
    // An answer can end without an error and still be short; the count of finished pieces shows
    // it. Being permanent, this failure is not tried again.
    if (tried.ok() && next_piece_ != range_->pieces.size())
        return TransferFailure{
            LauncherError::http("the host's answer ended before the asked-for bytes"),
            Transience::permanent};
    return tried;
}

std::vector<std::string> RangeFetcher::headers() const {
    // Both ends of an HTTP byte range are included: bytes=1500-1899 asks for 400 bytes, which is
    // why lengths here are last - first + 1.
    std::vector<std::string> headers{"Range: bytes=" + std::to_string(asked_from_) + "-" +
                                     std::to_string(range_->last)};
    // If the archive has changed, If-Range makes the host send the whole new file with a 200,
    // which on_head refuses.
    if (pinned_) headers.push_back("If-Range: " + validator_);
    return headers;
}

Result<Unit, TransferFailure> RangeFetcher::attempt(const ByteRange& range) {
    // Files already whole stay; the request starts at the first one that is not.
    asked_from_ = range.pieces[next_piece_].offset;
    // With pieces at 1000 to 1399 and 1500 to 1899, a link lost at 1700 leaves the first one
    // whole, so the next try asks from 1500 and counts from there.
    position_ = asked_from_;
    StreamHandlers handlers;
    handlers.on_head = [this](const ResponseHead& head) { return on_head(head); };
    handlers.on_chunk = [this](std::string& chunk) { return on_chunk(chunk); };
    handlers.keep_going = [this] { return check_cancel(request_.options); };
    // A retry sets the reported figure back to the start of the unfinished piece, whose bytes are
    // coming again.
    emit_progress(context_, InstallPhase::download,
                  done_before_range_ + (asked_from_ - range.first), request_.total);
    const std::uint64_t asked = range.last - asked_from_ + 1;
    return http_stream_get(
        {request_.url, headers()},
        HttpConfig{context_.settings.ca_file, bounded_by_size(request_.options.limits, asked)},
        handlers);
}

Status RangeFetcher::on_head(const ResponseHead& head) {
    // A 200 would carry the archive from its first byte, and its bytes would be cut up at the
    // wrong offsets.
    if (head.status != 206)
        return LauncherError::http("the host answered " + std::to_string(head.status) +
                                   " to a range request");
    // An answer that does not say where it starts is refused too: the fallback is one past the
    // wanted offset, so it can never match.
    if (head.range_first.value_or(asked_from_ + 1) != asked_from_)
        return LauncherError::http("the host sent bytes from " +
                                   std::to_string(head.range_first.value_or(0)) + " instead of " +
                                   std::to_string(asked_from_));
    // More than was asked for is not this part of the archive, however it would end.
    if (head.length && *head.length > range_->last - asked_from_ + 1)
        return LauncherError::http("the host announced " + std::to_string(*head.length) +
                                   " bytes for a range of " +
                                   std::to_string(range_->last - asked_from_ + 1));
    // Reached only when status, start and length have passed, so a refused answer never pins its
    // validator.
    const std::string validator = http_validator(head.etag, head.last_modified);
    if (!pinned_) {
        // Without a validator, nothing tells two answers of two different archives apart.
        if (validator.empty())
            return LauncherError::http("the host names no version of the archive it serves");
        validator_ = validator;
        pinned_ = true;
    } else if (validator != validator_) {
        return LauncherError::http("the archive changed on the host during the update");
    }
    return ok_status();
}

Status RangeFetcher::start_piece(const FetchPiece& piece) {
    piece_started_ = true;
    if (!piece.chunk) {
        TORVA_TRY_ASSIGN(writer, EntryWriter::create(request_.staged, *piece.entry));
        writer_.emplace(std::move(writer));
        return ok_status();
    }
    const ChunkTable* table =
        request_.chunks != nullptr ? request_.chunks->table_of(*piece.entry) : nullptr;
    // Covers a missing sink, an entry without a table and a chunk number past the table's end, so
    // finish_piece can use the sink without testing it again.
    if (table == nullptr || *piece.chunk >= table->chunks.size())
        return LauncherError::install("no chunk " + std::to_string(*piece.chunk) + " of " +
                                      piece.entry->path + " is planned");
    TORVA_TRY_ASSIGN(
        inflater, ChunkInflater::start({*piece.entry, table->chunks[*piece.chunk], *piece.chunk}));
    inflater_.emplace(std::move(inflater));
    return ok_status();
}

Status RangeFetcher::feed_piece(const FetchPiece& piece, std::string_view bytes) {
    // Started with its first bytes, so no file or inflater is opened for a piece the stream has
    // not reached.
    if (!piece_started_) TORVA_TRY(start_piece(piece));
    return piece.chunk ? inflater_->feed(bytes) : writer_->feed(bytes);
}

Status RangeFetcher::finish_piece(const FetchPiece& piece) {
    if (!piece_started_) TORVA_TRY(start_piece(piece));  // a file of no bytes
    if (piece.chunk) {
        TORVA_TRY_ASSIGN(bytes, inflater_->finish());
        // The sink gets the chunk only once finish has accepted it; an error from either leaves
        // next_piece_ on this piece.
        TORVA_TRY(request_.chunks->take(piece, bytes));
        inflater_.reset();
    } else {
        TORVA_TRY(writer_->finish());
        writer_.reset();
    }
    piece_started_ = false;
    // Moved on last, after every step that can fail, so it names the first piece that is not
    // whole.
    ++next_piece_;
    return ok_status();
}

// Hands each part of the body to the piece it belongs to, skipping the gaps between pieces.
Status RangeFetcher::on_chunk(std::string_view chunk) {
    const auto& pieces = range_->pieces;
    // One part of the body can span several pieces. At position 1390 with 200 bytes, and pieces
    // ending at 1400 and starting at 1500, 10 bytes finish the first, 100 are skipped and 90 start
    // the second.
    while (!chunk.empty() && next_piece_ < pieces.size()) {
        const FetchPiece& piece = pieces[next_piece_];
        if (position_ < piece.offset) {
            const auto skip = static_cast<std::size_t>(
                std::min<std::uint64_t>(piece.offset - position_, chunk.size()));
            chunk.remove_prefix(skip);
            position_ += skip;
            continue;
        }
        const auto take = static_cast<std::size_t>(
            std::min<std::uint64_t>(piece.end() - position_, chunk.size()));
        TORVA_TRY(feed_piece(piece, chunk.substr(0, take)));
        chunk.remove_prefix(take);
        position_ += take;
        if (position_ == piece.end()) TORVA_TRY(finish_piece(piece));
    }
    // Bytes are left over here only when the range's last piece is already finished.
    if (!chunk.empty()) return LauncherError::http("the host sent more than the asked-for bytes");
    // Skipped gaps count as progress, since the total is the sum of whole ranges.
    emit_progress(context_, InstallPhase::download,
                  done_before_range_ + (position_ - range_->first), request_.total);
    return ok_status();
}

}  // namespace

Status fetch_ranges(const AppContext& context, const RangeFetch& request) {
    RangeFetcher fetcher(context, request);
    return fetcher.run();
}

}  // namespace torva
