/*
 * Fetches a companion's chunk tables over HTTP, either whole or as ranges that cover groups of
 * nearby tables, and turns the bytes into parsed tables keyed by path. Entries are first filtered
 * and sorted by offset; CompanionFetch then runs a request through the retry loop, and cut_tables
 * slices the answer. A failed request other than a cancellation costs just the tables it was to
 * bring, so callers may get a partial map instead of an error. If a range request is answered with
 * the whole body, that body serves every wanted table and the loop ends.
 */
#include "install/fetch/chunk_tables_download.hpp"

#include <algorithm>
#include <optional>

#include "install/fetch/fetch_loop.hpp"
#include "install/fetch/size_bound.hpp"
#include "io/http_client.hpp"

namespace torva {

namespace {

// What one request asks for: bytes first..first+length-1 of the companion, or all of it.
struct Asked {
    // Both stay zero in a request for the whole companion, where `range` is false and neither is
    // read.
    std::uint64_t first = 0;
    std::uint64_t length = 0;
    bool range = false;
};

struct Answer {
    std::string body;
    bool whole = false;  // the whole companion (a 200), not the asked-for range
};

// Holds references, so the context, the companion and the options must outlive it; both callers
// keep it on the stack for one call.
class CompanionFetch {
  public:
    CompanionFetch(const AppContext& context, const CompanionRef& companion,
                   const DownloadOptions& options)
        : context_(context), companion_(companion), options_(options) {}

    // The answer, nothing when it could not be had, or the pause.
    Outcome<std::optional<Answer>> get(const Asked& asked) {
        Answer answer;
        auto got = run_fetch_loop({options_, [&] {
                                       // Each try starts from an empty answer: on_chunk appends,
                                       // so bytes left by a failed try would otherwise end up in
                                       // front of the new body and count against its limit.
                                       answer = Answer{};
                                       return attempt(asked, answer);
                                   }});
        if (got.ok()) return std::optional<Answer>(std::move(answer));
        // Cancellation is the one failure passed on. Any other, once the loop has given up,
        // becomes an empty optional and the caller carries on without these tables.
        if (got.error().is_cancellation()) return std::move(got).error();
        return std::optional<Answer>();
    }

  private:
    [[nodiscard]] std::uint64_t whole_limit() const {
        return std::min(companion_.size_bytes, kMaxChunkTablesBytes);
    }

    // Decides from the status what the body will be. A 200 is accepted for a range request too,
    // marks the answer as whole and raises the limit to match; a 206 is accepted just when a range
    // was asked for and starts at the asked-for byte, since cut_tables computes positions from
    // that byte.
    Status on_head(const ResponseHead& head, const Asked& asked, Answer& answer,
                   std::uint64_t& limit) const {
        if (head.status == 200) {
            answer.whole = true;
            limit = whole_limit();
        } else if (head.status != 206 || !asked.range) {
            return LauncherError::http("the host answered " + std::to_string(head.status) +
                                       " for the chunk tables");
        } else if (head.range_first != asked.first) {
            return LauncherError::http("the host sent chunk tables from another byte than " +
                                       std::to_string(asked.first));
        }
        // Checked after the 200 case has raised the limit. A head without a length passes, and
        // on_chunk then enforces the limit as bytes arrive.
        if (head.length && *head.length > limit)
            return LauncherError::http("the host announced more chunk table bytes than asked for");
        return ok_status();
    }

    Result<Unit, TransferFailure> attempt(const Asked& asked, Answer& answer) const {
        // Shared by both handlers below: on_head may raise it before the body comes, and on_chunk
        // reads it for each block.
        std::uint64_t limit = asked.range ? asked.length : whole_limit();
        StreamHandlers handlers;
        handlers.on_head = [&](const ResponseHead& head) {
            return on_head(head, asked, answer, limit);
        };
        // Refused at the first byte past what was asked for, before it is kept.
        handlers.on_chunk = [&](std::string& chunk) -> Status {
            if (answer.body.size() + chunk.size() > limit)
                return LauncherError::http("the host sent more chunk table bytes than asked for");
            answer.body += chunk;
            return ok_status();
        };
        handlers.keep_going = [this] { return check_cancel(options_); };
        std::vector<std::string> headers;
        // The end of an HTTP range is inclusive: first 100 and length 50 give "bytes=100-149". The
        // length must not be zero, or the subtraction would name a byte before the start.
        if (asked.range)
            headers.push_back("Range: bytes=" + std::to_string(asked.first) + "-" +
                              std::to_string(asked.first + asked.length - 1));
        // Bounded by the whole companion: a host that ignores the range sends all of it.
        return http_stream_get(
            {companion_.url, std::move(headers)},
            HttpConfig{context_.settings.ca_file, bounded_by_size(options_.limits, whole_limit())},
            handlers);
    }

    const AppContext& context_;
    const CompanionRef& companion_;
    const DownloadOptions& options_;
};

// Cuts the entries' tables from bytes of the companion that start at `base`; a table the bytes
// do not hold whole, or that does not match its digest, is left out.
void cut_tables(const std::string& bytes, std::uint64_t base,
                const std::vector<const ListedEntry*>& entries, FetchedTables& fetched) {
    for (const ListedEntry* entry : entries) {
        const TableRef& ref = *entry->chunks;
        // Ordered so that no unsigned subtraction wraps. With base 1000 and 500 bytes, a table at
        // offset 1400 of length 200 starts 400 bytes in, where just 100 are left, so it is
        // skipped.
        if (ref.offset < base || ref.offset - base > bytes.size() ||
            ref.length > bytes.size() - (ref.offset - base))
            continue;
        auto table = parse_chunk_table(
            std::string_view(bytes).substr(ref.offset - base, ref.length), *entry);
        // emplace keeps a table already stored under the path, so cutting from a whole companion
        // after some ranges succeeded does no harm to the earlier ones.
        if (table.ok()) fetched.tables.emplace(entry->path, std::move(table).value());
    }
}

// The chunked entries among `entries`, once each, in companion order.
std::vector<const ListedEntry*> chunked_in_order(const std::vector<const ListedEntry*>& entries) {
    std::vector<const ListedEntry*> chunked;
    // Empty tables are dropped here, which also keeps every span at least one byte long for the
    // Range header.
    for (const ListedEntry* entry : entries)
        if (entry->chunks && entry->chunks->length != 0) chunked.push_back(entry);
    // spans_of looks back at the last span alone, so it relies on this order.
    std::sort(chunked.begin(), chunked.end(), [](const ListedEntry* a, const ListedEntry* b) {
        return a->chunks->offset < b->chunks->offset;
    });
    chunked.erase(std::unique(chunked.begin(), chunked.end()), chunked.end());
    return chunked;
}

// Tables asked for with one request, the first byte to the last.
struct TableSpan {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    std::vector<const ListedEntry*> entries;
};

// Expects entries sorted by offset. Tables at bytes 0 to 999 and 50000 to 50999 lie 49000 bytes
// apart, under the 65536 of kTableMergeGap, so they become one span from 0 to 51000 (end
// exclusive).
std::vector<TableSpan> spans_of(const std::vector<const ListedEntry*>& chunked) {
    std::vector<TableSpan> spans;
    for (const ListedEntry* entry : chunked) {
        const std::uint64_t first = entry->chunks->offset;
        const std::uint64_t end = first + entry->chunks->length;
        // The overlap test comes first because the subtraction after it would wrap for a table
        // that starts before the span's end.
        if (!spans.empty() &&
            (first <= spans.back().end || first - spans.back().end <= kTableMergeGap)) {
            // A table may lie inside the span already, so the end must not move back.
            spans.back().end = std::max(spans.back().end, end);
            spans.back().entries.push_back(entry);
            continue;
        }
        spans.push_back({first, end, {entry}});
    }
    return spans;
}

}  // namespace

Outcome<FetchedTables> download_chunk_tables(const AppContext& context, const FileList& list,
                                             const DownloadOptions& options) {
    FetchedTables fetched;
    // No tables is a valid result, not an error: the entries then take the whole-file road.
    if (!list.chunk_tables || list.chunk_tables->size_bytes > kMaxChunkTablesBytes) return fetched;
    std::vector<const ListedEntry*> entries;
    for (const auto& entry : list.entries) entries.push_back(&entry);
    const auto chunked = chunked_in_order(entries);
    if (chunked.empty()) return fetched;
    CompanionFetch companion(context, *list.chunk_tables, options);
    // A default Asked has no range, so a 206 would be refused and the body starts at byte 0.
    TORVA_TRY_ASSIGN(answer, companion.get(Asked{}));
    if (!answer) return fetched;
    fetched.bytes = answer->body.size();
    cut_tables(answer->body, 0, chunked, fetched);
    return fetched;
}

Outcome<FetchedTables> fetch_chunk_tables(const AppContext& context, const FileList& list,
                                          const std::vector<const ListedEntry*>& entries,
                                          const DownloadOptions& options) {
    FetchedTables fetched;
    if (!list.chunk_tables) return fetched;
    const auto chunked = chunked_in_order(entries);
    CompanionFetch companion(context, *list.chunk_tables, options);
    const auto spans = spans_of(chunked);
    for (const TableSpan& span : spans) {
        TORVA_TRY(check_cancel(options));
        TORVA_TRY_ASSIGN(answer, companion.get({span.first, span.end - span.first, true}));
        // A span that could not be had leaves its tables out, and the later spans are still tried.
        if (!answer) continue;
        fetched.bytes += answer->body.size();
        if (!answer->whole) {
            cut_tables(answer->body, span.first, span.entries, fetched);
            continue;
        }
        // The whole companion came: every table wanted is in it, those of earlier requests
        // that failed included.
        cut_tables(answer->body, 0, chunked, fetched);
        break;
    }
    return fetched;
}

}  // namespace torva
