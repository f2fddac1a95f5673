#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace torva {

// Limits of one transfer. A zero duration means no limit.
struct TransferLimits {
    std::chrono::seconds connect{30};
    // A transfer slower than `stall_bytes_per_second` for `stall_time` is given up.
    long stall_bytes_per_second = 1024;
    std::chrono::seconds stall_time{60};
    std::chrono::seconds total{0};
};

// What every request shares: certificates are always verified, against `ca_file` alone when set.
struct HttpConfig {
    std::optional<std::string> ca_file;
    TransferLimits limits;
};

// How a streamed body is handed on: chunks of at most kMaxChunk bytes, cut early so that
// progress keeps moving on a slow link (at least every kMaxChunkDelay while bytes arrive, and
// as soon as the link goes quiet). A fast link thus gives about a thousand chunks per GiB.
inline constexpr std::size_t kMaxChunk = std::size_t{1} << 20;
inline constexpr std::chrono::milliseconds kMaxChunkDelay{250};

// What a final response head said that a download needs to resume or retry.
struct ResponseHead {
    long status = 0;
    std::optional<std::uint64_t> length;  // the announced body length
    std::string etag;                     // "" when none was sent
    std::string last_modified;            // "" when none was sent
    // A 206's Content-Range: where the body starts and, when the server knows it, the whole size.
    std::optional<std::uint64_t> range_first;
    std::optional<std::uint64_t> range_complete;
};

struct StreamHandlers {
    // Called once, after the final response head with a success status.
    std::function<Status(const ResponseHead& head)> on_head;
    // The handler may take the chunk's bytes (moving them out), leaving `chunk` holding any empty
    // buffer: it is filled with the next chunk, so buffers can go round without copies.
    std::function<Status(std::string& chunk)> on_chunk;
    // Asked between reads, at least every tenth of a second, even on a quiet link: an error ends
    // the transfer at once and is returned as it is (permanent). Optional.
    std::function<Status()> keep_going;
};

struct StreamRequest {
    std::string url;
    std::vector<std::string> headers;  // "Name: value", added to the GET
};

// Whether trying the same request again later may succeed.
enum class Transience { permanent, transient };

struct TransferFailure {
    LauncherError error;
    Transience transience = Transience::permanent;
    long status = 0;  // the final status when that was the failure, else 0
    // The server's Retry-After, in seconds from now, when it sent one with a failure status.
    std::optional<std::chrono::seconds> retry_after;
};

// GETs the URL, following up to 10 redirects over http and https. A final status outside 2xx
// fails with the http kind before on_head runs. The first error a handler returns ends the
// transfer and is returned as it is (permanent). Lost connections, time-outs, a body shorter than
// announced and the statuses 408, 429, 500, 502, 503 and 504 are transient.
Result<Unit, TransferFailure> http_stream_get(const StreamRequest& request,
                                              const HttpConfig& config,
                                              const StreamHandlers& handlers);

struct HttpRequest {
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::string_view body;             // POSTed as it is, without a copy; may be empty
};

struct HttpResponse {
    long status = 0;
    std::string reason;  // the status line's reason phrase
    std::string body;    // left empty for statuses of 300 and above: their body is never read
};

// A reply body to a POST is a small record; a larger one is refused.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{4} << 20;

// POSTs and reads the whole answer, following no redirect. Transport failures and a body over
// kMaxReplyBytes are the http kind; statuses are the caller's to judge (see http_status_error).
Outcome<HttpResponse> http_post(const HttpRequest& request, const HttpConfig& config);

// The http error for a status the caller does not accept.
LauncherError http_status_error(const HttpResponse& response, const std::string& url);

}  // namespace torva
