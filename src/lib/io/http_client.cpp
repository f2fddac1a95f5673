/*
 * Runs GETs that stream their body to handlers and POSTs that collect a small reply, both on
 * libcurl handles set up by new_easy. A GET is driven on a multi handle: libcurl feeds header
 * lines and body bytes to a Streamer, which passes on the final head, then buffered chunks, and
 * asks between reads whether to go on. A POST is one blocking call that gathers its answer in a
 * PostState. In both, a callback stops the transfer by returning 0, which libcurl reports as a
 * write error, so the real reason is kept in that state and checked before libcurl's code.
 */
#include "io/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "core/owned.hpp"
#include "io/curl_memory.hpp"
#include "io/http_error.hpp"
#include "io/response_head.hpp"

namespace torva {

namespace {

using Easy = Owned<CURL, curl_easy_cleanup>;
using Multi = Owned<CURLM, curl_multi_cleanup>;
using HeaderList = Owned<curl_slist, curl_slist_free_all>;

using Clock = std::chrono::steady_clock;

Outcome<Easy> new_easy(const std::string& url, const HttpConfig& config) {
    init_curl_once();
    Easy easy(curl_easy_init());
    if (!easy) return LauncherError::http("cannot create an HTTP client");
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its time-outs, which would disturb a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Other schemes libcurl may know, such as file, are refused, both for the first URL and for a
    // redirect's target.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (config.ca_file) {
        curl_easy_setopt(h, CURLOPT_CAINFO, config.ca_file->c_str());
        // Clears the default certificate folder, which would otherwise be consulted along with the
        // given file.
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    const auto& limits = config.limits;
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect.count()));
    // libcurl needs both values for this check. With the defaults, 60 seconds below 1024 bytes per
    // second end in CURLE_OPERATION_TIMEDOUT, which transience_of rates as transient.
    if (limits.stall_time.count() > 0) {
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, limits.stall_bytes_per_second);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_time.count()));
    }
    curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(limits.total.count()));
    return easy;
}

std::string status_class(long status) {
    if (status >= 500) return "server error";
    if (status >= 400) return "client error";
    if (status >= 300) return "redirection";
    return "informational";
}

Transience transience_of_status(long status) {
    switch (status) {
        case 408:
        case 429:
        case 500:
        case 502:
        case 503:
        case 504:
            return Transience::transient;
        default:
            return Transience::permanent;
    }
}

// Covers connections that failed or broke off. Anything else, such as a rejected certificate, is
// permanent, since a repeat would meet the same answer.
Transience transience_of(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return Transience::transient;
        default:
            return Transience::permanent;
    }
}

// Reads the header lines of one transfer as libcurl hands them over, one head after another
// (interim answers, and redirects where they are followed).
class HeadTracker {
  public:
    // True when `line` ended a head; its status is then known.
    bool take(std::string_view line, CURL* handle) {
        // Called once per header line; head_ gathers the fields until the line that ends the head.
        if (!read_head_line(line, head_)) return false;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &head_.status);
        return true;
    }
    HeadState& head() { return head_; }

  private:
    HeadState head_;
};

// True when this head ends a response the client will neither follow nor skip.
bool is_final_head(long status, bool has_location) {
    // A 100 is skipped, a 302 with a Location is followed, and a 304 without one is final.
    if (status < 200) return false;
    if (status >= 300 && status < 400) return !has_location;
    return true;
}

// Receives one GET from libcurl and hands it to the handlers. The first error, from a handler or a
// final status of 300 or above, is kept in `failure`; after that no more chunks are delivered.
class Streamer {
  public:
    Streamer(CURL* h, std::string url, const StreamHandlers& handlers)
        : h_(h), url_(std::move(url)), handlers_(handlers), last_delivery_(Clock::now()) {}

    static size_t on_header(char* data, size_t size, size_t count, void* self) {
        return static_cast<Streamer*>(self)->header(std::string_view(data, size * count))
                   ? size * count
                   : 0;
    }
    static size_t on_body(char* data, size_t size, size_t count, void* self) {
        return static_cast<Streamer*>(self)->body(std::string_view(data, size * count))
                   ? size * count
                   : 0;
    }

    // Hands on what is buffered when the link went quiet or the chunk has waited long enough.
    bool deliver_if_due(bool link_quiet) {
        if (buffer_.empty()) return true;
        if (link_quiet || Clock::now() - last_delivery_ >= kMaxChunkDelay) return deliver();
        return true;
    }
    bool still_wanted() {
        // Without a keep_going handler only an earlier failure stops the transfer.
        if (failure || !handlers_.keep_going) return !failure;
        Status going = handlers_.keep_going();
        if (!going.ok()) failure = TransferFailure{going.error()};
        return !failure;
    }
    bool deliver() {
        if (buffer_.empty() || failure) return !failure;
        Status handed = handlers_.on_chunk(buffer_);
        // The handler may have moved the bytes out or left them there; clearing makes the buffer
        // empty in either case.
        buffer_.clear();
        buffer_.reserve(kMaxChunk);  // one allocation per buffer, not one per doubling
        last_delivery_ = Clock::now();
        if (!handed.ok()) failure = TransferFailure{handed.error()};
        return !failure;
    }

    std::optional<TransferFailure> failure;

  private:
    bool header(std::string_view line) {
        if (!heads_.take(line, h_)) return true;
        HeadState& head = heads_.head();
        if (!is_final_head(head.status, head.has_location)) return true;
        // Ends the transfer before on_head runs, so a handler never takes an error page for
        // content.
        if (head.status >= 300) {
            failure =
                TransferFailure{http_status_error({head.status, head.reason, {}}, url_),
                                transience_of_status(head.status), head.status, head.retry_after};
            return false;
        }
        // Stays negative when the server announced no length, and the optional is then left empty.
        curl_off_t length = -1;
        curl_easy_getinfo(h_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        head.fields.status = head.status;
        if (length >= 0) head.fields.length = static_cast<std::uint64_t>(length);
        Status started = handlers_.on_head(head.fields);
        if (!started.ok()) failure = TransferFailure{started.error()};
        return started.ok();
    }

    bool body(std::string_view data) {
        buffer_.append(data);
        // The time check keeps a slow but steady link moving, where the buffer would take long to
        // fill.
        if (buffer_.size() >= kMaxChunk || Clock::now() - last_delivery_ >= kMaxChunkDelay)
            return deliver();
        return true;
    }

    CURL* h_;
    std::string url_;
    // Held by reference: the caller's handlers must outlive the transfer.
    const StreamHandlers& handlers_;
    HeadTracker heads_;
    std::string buffer_;
    Clock::time_point last_delivery_;
};

// Drives one transfer on a multi handle so that a quiet link is noticed between reads.
CURLcode run_streaming(CURL* h, Streamer& streamer) {
    Multi multi(curl_multi_init());
    if (!multi) return CURLE_OUT_OF_MEMORY;
    curl_multi_add_handle(multi.get(), h);
    int running = 1;
    CURLcode result = CURLE_OK;
    while (running > 0) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            // Reported as a receive error, which makes the failure transient.
            result = CURLE_RECV_ERROR;
            break;
        }
        int ready = 0;
        // Waits up to 100 ms for traffic; `ready` at 0 means nothing came. It is also 0 once the
        // transfer has ended, so the last round delivers what is still buffered.
        if (running > 0) curl_multi_poll(multi.get(), nullptr, 0, 100, &ready);
        // Leaving here gives no final message, so `result` may still be CURLE_OK; http_stream_get
        // therefore looks at `failure` first.
        if (!streamer.deliver_if_due(ready == 0) || !streamer.still_wanted()) break;
    }
    int left = 0;
    // curl_multi_perform reports only on the multi handle; the outcome of the transfer itself
    // comes as a message.
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE) result = message->data.result;
    }
    // The easy handle must be detached before the multi handle is cleaned up, which happens on
    // return.
    curl_multi_remove_handle(multi.get(), h);
    return result;
}

// The answer to one POST as it comes in. The two flags tell http_post which callback stopped the
// transfer, since libcurl gives the same code for both.
struct PostState {
    CURL* handle = nullptr;
    HttpResponse response;
    HeadTracker heads;
    bool stopped_at_head = false;
    bool too_large = false;
};

size_t collect_body(char* data, size_t size, size_t count, void* sink) {
    auto* state = static_cast<PostState*>(sink);
    // Checked before appending, so the body never grows past the limit: with 4 MiB held, one more
    // byte is refused.
    if (state->response.body.size() + size * count > kMaxReplyBytes) {
        state->too_large = true;
        return 0;
    }
    state->response.body.append(data, size * count);
    return size * count;
}

// Stops the transfer at the head of any status but success: its body is never read. Redirects
// are not followed, so every head past the informational ones is final.
size_t collect_head(char* data, size_t size, size_t count, void* sink) {
    auto* state = static_cast<PostState*>(sink);
    if (!state->heads.take(std::string_view(data, size * count), state->handle))
        return size * count;
    // An interim 100 is stored too and the transfer goes on; the next head overwrites it.
    state->response.status = state->heads.head().status;
    state->response.reason = state->heads.head().reason;
    if (state->response.status >= 300) {
        state->stopped_at_head = true;
        return 0;
    }
    return size * count;
}

Outcome<HeaderList> header_list(const std::vector<std::string>& lines) {
    HeaderList headers;
    for (const auto& header : lines) {
        // On failure the old list is untouched and still owned by `headers`, which frees it. An
        // empty `lines` gives a null list, which libcurl takes as no extra headers.
        curl_slist* grown = curl_slist_append(headers.get(), header.c_str());
        if (grown == nullptr) return LauncherError::http("cannot build the request headers");
        (void)headers.release();
        // Appending to a non-empty list returns the same first node, so the old pointer had to be
        // released first; otherwise reset could free the list it is about to hold.
        headers.reset(grown);
    }
    return headers;
}

constexpr long kReceiveBuffer = 512L * 1024;

}  // namespace

// A 404 with the reason "Not Found" reads "HTTP status client error (404 Not Found) for url
// (...)"; without a reason the brackets hold just the number.
LauncherError http_status_error(const HttpResponse& response, const std::string& url) {
    std::string reason = response.reason.empty() ? "" : " " + response.reason;
    return LauncherError::http("HTTP status " + status_class(response.status) + " (" +
                               std::to_string(response.status) + reason + ") for url (" + url +
                               ")");
}

Result<Unit, TransferFailure> http_stream_get(const StreamRequest& request,
                                              const HttpConfig& config,
                                              const StreamHandlers& handlers) {
    auto easy = new_easy(request.url, config);
    if (!easy.ok()) return TransferFailure{easy.error()};
    CURL* h = easy->get();
    auto headers = header_list(request.headers);
    if (!headers.ok()) return TransferFailure{headers.error()};
    char detail[CURL_ERROR_SIZE] = {};
    Streamer streamer(h, request.url, handlers);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers->get());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Streamer::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &streamer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Streamer::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &streamer);
    // Reads of the largest size libcurl allows: a fast link then costs a few thousand system
    // calls per GiB instead of sixty thousand reads of 16 KiB and as many polls.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBuffer);

    CURLcode code = run_streaming(h, streamer);
    if (!streamer.failure && code == CURLE_OK) streamer.deliver();
    // Comes before the check of `code`: a transfer stopped by a callback also has a libcurl error,
    // which would hide the handler's own.
    if (streamer.failure) return std::move(*streamer.failure);
    if (code != CURLE_OK) return TransferFailure{http_error(code, detail), transience_of(code)};
    return Unit{};
}

Outcome<HttpResponse> http_post(const HttpRequest& request, const HttpConfig& config) {
    TORVA_TRY_ASSIGN(easy, new_easy(request.url, config));
    CURL* h = easy.get();
    std::vector<std::string> lines = request.headers;
    // Without this libcurl labels every POST as a form.
    if (std::none_of(lines.begin(), lines.end(),
                     [](const std::string& l) { return l.starts_with("Content-Type:"); })) {
        // A name with nothing after the colon tells libcurl to leave that header out.
        lines.emplace_back("Content-Type:");
    }
    TORVA_TRY_ASSIGN(headers, header_list(lines));
    PostState state{h, {}, {}};
    char detail[CURL_ERROR_SIZE] = {};
    // libcurl copies the body into its request buffer with the headers; that copy, like every
    // block libcurl frees, is wiped on the way out (see init_curl_once).
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // An empty body still needs a pointer: a null one makes libcurl read the body from stdin.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.empty() ? "" : request.body.data());
    // The explicit size lets the body hold zero bytes and spares it a terminator, which a
    // string_view does not promise.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &collect_head);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
    // A redirect could carry the body, password and all, to another host or to plain http.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    CURLcode code = curl_easy_perform(h);
    // Not a failure here, although `code` holds an error: the caller gets the status and reason
    // with an empty body and judges them.
    if (state.stopped_at_head) return state.response;
    if (state.too_large) {
        return LauncherError::http("the reply is larger than " +
                                   std::to_string(kMaxReplyBytes >> 20) + " MiB");
    }
    if (code != CURLE_OK) return http_error(code, detail);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &state.response.status);
    return state.response;
}

}  // namespace torva
