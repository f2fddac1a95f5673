#include "support/fault_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

namespace torva::test {

namespace {

constexpr std::size_t kMaxHeadBytes = std::size_t{64} * 1024;
// Body bytes leave in writes of this size, so a cut lands exactly where the script says.
constexpr std::size_t kPieceBytes = std::size_t{64} * 1024;
// Connections beyond this wait in the listen queue until one of the served ones ends.
constexpr std::size_t kMaxConnections = 64;
// How long a closing connection waits for its client to close first (see close_gracefully).
constexpr int kLingerMs = 5000;
constexpr std::string_view kFilePath = "/file";

void check(bool ok, const char* what) {
    if (!ok)
        throw std::system_error(errno, std::generic_category(),
                                "fault server: " + std::string(what));
}

// Waits until `fd` is ready for `events`; false when the server stops first, or after
// `timeout_ms` when one is given. A socket error counts as ready: the next call reports it.
bool wait_ready(int fd, short events, int stop_fd, int timeout_ms = -1) {
    pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    for (;;) {
        int n = ::poll(fds, 2, timeout_ms);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 && fds[1].revents == 0;
    }
}

bool stops_within(int stop_fd, int timeout_ms) {
    pollfd stop{stop_fd, POLLIN, 0};
    return ::poll(&stop, 1, timeout_ms) > 0;
}

bool retryable(ssize_t n) {
    return n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK);
}

UniqueFd listen_on_loopback() {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    check(fd.valid(), "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    check(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0,
          "bind 127.0.0.1");
    check(::listen(fd.get(), SOMAXCONN) == 0, "listen");
    return fd;
}

int local_port(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    check(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0, "getsockname");
    return ntohs(address.sin_port);
}

// --- Reading the request ----------------------------------------------------------------------

struct Request {
    bool well_formed = false;
    std::string method, target;
    std::optional<std::string> range, if_range;
};

// The request head, through its blank line; nothing when the client leaves first, sends more
// than a head may hold, or the server stops.
std::optional<std::string> read_head(int fd, int stop_fd) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (head.size() > kMaxHeadBytes || !wait_ready(fd, POLLIN, stop_fd)) return std::nullopt;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (retryable(n)) continue;
        if (n <= 0) return std::nullopt;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    return head;
}

std::string_view trim(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

bool same_name(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// Takes the request line and the two headers resuming depends on; anything unreadable leaves
// the request marked malformed.
Request parse_head(std::string_view head) {
    Request request;
    std::size_t line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    std::size_t first = line.find(' ');
    std::size_t second = line.find(' ', first == std::string_view::npos ? first : first + 1);
    if (second == std::string_view::npos || !line.substr(second + 1).starts_with("HTTP/1.")) {
        return request;
    }
    request.method = line.substr(0, first);
    request.target = line.substr(first + 1, second - first - 1);
    for (std::size_t at = line_end + 2; at < head.size();) {
        std::size_t end = head.find("\r\n", at);
        std::string_view field = head.substr(at, end - at);
        at = end + 2;
        if (field.empty()) break;
        std::size_t colon = field.find(':');
        if (colon == std::string_view::npos) return request;
        std::string_view name = field.substr(0, colon);
        std::string value(trim(field.substr(colon + 1)));
        if (same_name(name, "Range")) request.range = value;
        if (same_name(name, "If-Range")) request.if_range = value;
    }
    request.well_formed = true;
    return request;
}

std::string_view path_of(std::string_view target) {
    return target.substr(0, target.find('?'));
}

bool is_file_request(const Request& request) {
    return request.well_formed && path_of(request.target) == kFilePath &&
           (request.method == "GET" || request.method == "HEAD");
}

// --- Deciding the answer ----------------------------------------------------------------------

struct FileVersion {
    std::shared_ptr<const std::string> body;
    std::string etag, last_modified;
    bool damaged_parts = false;
};

struct Answer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers{};
    std::string text{};                         // the body of anything but the file
    std::shared_ptr<const std::string> file{};  // set for 200 and 206
    std::size_t offset = 0;                     // where in the file the body starts
    std::size_t length = std::string::npos;     // how much of it from there

    [[nodiscard]] std::string_view body() const {
        return file ? std::string_view(*file).substr(offset, length) : std::string_view(text);
    }
};

std::string_view reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 416:
            return "Range Not Satisfiable";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "Status";
    }
}

Answer text_answer(int status) {
    Answer answer;
    answer.status = status;
    answer.text = std::to_string(status) + " " + std::string(reason(status)) + "\n";
    answer.headers.emplace_back("Content-Type", "text/plain");
    return answer;
}

std::optional<std::size_t> whole_number(std::string_view digits) {
    std::size_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// "bytes=N-" (resuming) or "bytes=A-B" (one part); nothing for any other form.
struct AskedRange {
    std::size_t first = 0;
    std::optional<std::size_t> last;
};
std::optional<AskedRange> asked_range(std::string_view range) {
    constexpr std::string_view kUnit = "bytes=";
    if (!range.starts_with(kUnit)) return std::nullopt;
    range.remove_prefix(kUnit.size());
    const auto dash = range.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto first = whole_number(range.substr(0, dash));
    if (!first) return std::nullopt;
    if (dash + 1 == range.size()) return AskedRange{*first, std::nullopt};
    auto last = whole_number(range.substr(dash + 1));
    if (!last || *last < *first) return std::nullopt;
    return AskedRange{*first, last};
}

// If-Range compares exactly against the validators in use; one the server does not send never
// matches.
bool if_range_holds(const Request& request, const FileVersion& file) {
    if (!request.if_range) return true;
    const std::string& sent = *request.if_range;
    return (!file.etag.empty() && sent == file.etag) ||
           (!file.last_modified.empty() && sent == file.last_modified);
}

Answer file_answer(const Request& request, const Fault& fault, const FileVersion& file) {
    std::size_t size = file.body->size();
    std::optional<AskedRange> asked;
    if (request.range && !fault.ignore_range && if_range_holds(request, file)) {
        asked = asked_range(*request.range);
    }
    std::optional<std::size_t> start;
    if (asked) start = asked->first;
    if (start && *start >= size) {
        Answer answer;
        answer.status = 416;
        answer.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return answer;
    }
    Answer answer;
    answer.file = file.body;
    answer.headers.emplace_back("Content-Type", "application/octet-stream");
    answer.headers.emplace_back("Accept-Ranges", "bytes");
    if (!file.etag.empty()) answer.headers.emplace_back("ETag", file.etag);
    if (!file.last_modified.empty())
        answer.headers.emplace_back("Last-Modified", file.last_modified);
    if (start) {
        const std::size_t last = std::min(asked->last.value_or(size - 1), size - 1);
        answer.status = 206;
        answer.offset = *start;
        answer.length = last - *start + 1;
        answer.headers.emplace_back("Content-Range", "bytes " + std::to_string(*start) + "-" +
                                                         std::to_string(last) + "/" +
                                                         std::to_string(size));
        if (file.damaged_parts) {
            auto part = std::make_shared<std::string>(file.body->substr(*start, answer.length));
            (*part)[part->size() / 2] = static_cast<char>((*part)[part->size() / 2] ^ 0x01);
            answer.file = std::move(part);
            answer.offset = 0;
        }
    }
    return answer;
}

Answer plan_answer(
    const Request& request, const Fault& fault, const FileVersion& file,
    const std::map<std::string, std::shared_ptr<const std::string>, std::less<>>& others) {
    if (!request.well_formed) return text_answer(400);
    if (auto other = others.find(path_of(request.target));
        other != others.end() && request.method == "GET") {
        Answer answer;
        answer.file = other->second;
        answer.headers.emplace_back("Content-Type", "application/json");
        return answer;
    }
    if (path_of(request.target) != kFilePath) return text_answer(404);
    if (!is_file_request(request)) {
        Answer answer = text_answer(405);
        answer.headers.emplace_back("Allow", "GET, HEAD");
        return answer;
    }
    if (fault.status != 0) {
        Answer answer = text_answer(fault.status);
        if (fault.retry_after) answer.headers.emplace_back("Retry-After", *fault.retry_after);
        return answer;
    }
    return file_answer(request, fault, file);
}

std::string serialize_head(const Answer& answer) {
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " +
                       std::string(reason(answer.status)) + "\r\n";
    for (const auto& [name, value] : answer.headers)
        head.append(name).append(": ").append(value).append("\r\n");
    head += "Content-Length: " + std::to_string(answer.body().size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    return head;
}

// What one admitted request is to get.
struct Admitted {
    std::size_t index = 0;  // into the record
    Fault fault;
    Answer answer;
    bool head_only = false;
};

}  // namespace

struct FaultServerState {
    FaultServerState(std::string first_body, int stop)
        : stop_fd(stop), body(std::make_shared<const std::string>(std::move(first_body))) {}

    Admitted admit(const Request& request);
    void add_sent(std::size_t index, std::size_t bytes);
    void take_back(std::size_t index, std::size_t bytes);
    void hold_until_released();
    void closed(std::size_t index);

    const int stop_fd;
    mutable std::mutex mutex;
    // A hold began or ended, a release, a connection closed, or the server stops.
    std::condition_variable changed;
    std::shared_ptr<const std::string> body;
    std::string etag = "\"v1\"";
    std::string last_modified;
    bool damaged_parts = false;
    std::map<std::string, std::shared_ptr<const std::string>, std::less<>> others;
    std::vector<Fault> script;
    std::size_t next_fault = 0;
    std::vector<SeenRequest> seen;
    std::set<std::size_t> closed_requests;  // indexes into `seen`
    std::size_t held = 0;
    std::size_t releases = 0;
    bool stopping = false;
};

// Numbers, records and decides the answer in one step, so a later set_body() or script() never
// splits a request between two versions, and the record is there before the client sees a byte.
Admitted FaultServerState::admit(const Request& request) {
    std::lock_guard lock(mutex);
    Admitted admitted;
    admitted.index = seen.size();
    if (is_file_request(request)) {
        if (next_fault < script.size()) admitted.fault = script[next_fault];
        ++next_fault;
        if (admitted.fault.etag_before) etag = *admitted.fault.etag_before;
    }
    admitted.head_only = request.method == "HEAD";
    SeenRequest entry{request.method, request.target, request.range.value_or(""),
                      request.if_range.value_or("")};
    if (!admitted.fault.reset) {
        admitted.answer = plan_answer(request, admitted.fault,
                                      {body, etag, last_modified, damaged_parts}, others);
        entry.status = admitted.answer.status;
    }
    seen.push_back(std::move(entry));
    return admitted;
}

void FaultServerState::add_sent(std::size_t index, std::size_t bytes) {
    {
        std::lock_guard lock(mutex);
        seen[index].body_bytes_sent += bytes;
    }
    changed.notify_all();
}

void FaultServerState::take_back(std::size_t index, std::size_t bytes) {
    std::lock_guard lock(mutex);
    seen[index].body_bytes_sent -= bytes;
}

void FaultServerState::closed(std::size_t index) {
    {
        std::lock_guard lock(mutex);
        closed_requests.insert(index);
    }
    changed.notify_all();
}

void FaultServerState::hold_until_released() {
    std::unique_lock lock(mutex);
    std::size_t releases_before = releases;
    ++held;
    changed.notify_all();
    changed.wait(lock, [&] { return stopping || releases != releases_before; });
    --held;
}

namespace {

// --- Sending ------------------------------------------------------------------------------------

// Writes `bytes` until done, the client leaves or the server stops; returns how many left.
std::size_t send_some(int fd, std::string_view bytes, int stop_fd) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (!retryable(n) || !wait_ready(fd, POLLOUT, stop_fd)) {
            break;
        }
    }
    return sent;
}

// Sends the head and the body up to the fault's cut; false when the client or the server ended
// the connection first.
bool send_answer(int fd, const Admitted& admitted, FaultServerState& state) {
    std::string head = serialize_head(admitted.answer);
    if (send_some(fd, head, state.stop_fd) < head.size()) return false;
    if (admitted.head_only) return true;
    std::string_view body = admitted.answer.body();
    std::size_t limit = std::min(admitted.fault.cut_after.value_or(body.size()), body.size());
    bool counted = admitted.answer.file != nullptr;
    const std::size_t trickle = admitted.fault.trickle_bytes;
    const std::size_t piece_bytes = trickle > 0 ? trickle : kPieceBytes;
    for (std::size_t at = 0; at < limit; at += piece_bytes) {
        if (trickle > 0 && at > 0 &&
            stops_within(state.stop_fd, static_cast<int>(admitted.fault.trickle_every.count())))
            return false;
        std::string_view piece = body.substr(at, std::min(piece_bytes, limit - at));
        // Counted before it leaves: the client can read a piece before send() returns here, and
        // a test that has all the bytes must find them counted.
        if (counted) state.add_sent(admitted.index, piece.size());
        std::size_t sent = send_some(fd, piece, state.stop_fd);
        if (sent < piece.size()) {
            if (counted) state.take_back(admitted.index, piece.size() - sent);
            return false;
        }
    }
    return true;
}

// Closing a socket with unread input resets the connection, and a reset can discard the answer
// before the client has read it; so end our side, then wait for the client to end its own.
void close_gracefully(int fd, int stop_fd) {
    ::shutdown(fd, SHUT_WR);
    char buffer[4096];
    while (wait_ready(fd, POLLIN, stop_fd, kLingerMs)) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (!retryable(n) && n <= 0) return;
    }
}

// With a zero linger time, close() drops the connection with a reset instead of a FIN.
void reset_on_close(int fd) {
    linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

// Answers the connection's request; which one it was, for when the connection is closed, or
// nothing when no request was read.
std::optional<std::size_t> serve_connection(int fd, FaultServerState& state) {
    std::optional<std::string> head = read_head(fd, state.stop_fd);
    if (!head) return std::nullopt;
    Admitted admitted = state.admit(parse_head(*head));
    if (admitted.fault.reset) {
        reset_on_close(fd);
        return admitted.index;
    }
    if (!send_answer(fd, admitted, state)) return admitted.index;
    if (admitted.fault.cut_after && admitted.fault.hold_at_cut && !admitted.head_only) {
        state.hold_until_released();
    }
    close_gracefully(fd, state.stop_fd);
    return admitted.index;
}

}  // namespace

FaultServer::FaultServer(std::string body) {
    int ends[2];
    check(::pipe2(ends, O_CLOEXEC) == 0, "pipe");
    stop_read_ = UniqueFd(ends[0]);
    stop_write_ = UniqueFd(ends[1]);
    state_ = std::make_unique<FaultServerState>(std::move(body), stop_read_.get());
    listener_ = listen_on_loopback();
    port_ = local_port(listener_.get());
    acceptor_ = std::thread([this] { accept_loop(); });
}

FaultServer::~FaultServer() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->changed.notify_all();
    {
        std::lock_guard lock(workers_mutex_);
        stopping_ = true;
    }
    worker_finished_.notify_all();
    // With its only writer closed the pipe reads as ended, which wakes every wait on a socket.
    stop_write_.reset();
    acceptor_.join();
    // Only the acceptor adds workers, so the list no longer changes.
    for (Worker& worker : workers_) worker.thread.join();
}

void FaultServer::accept_loop() {
    while (wait_for_free_slot()) {
        if (!wait_ready(listener_.get(), POLLIN, stop_read_.get())) return;
        int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            start_worker(UniqueFd(fd));
        } else if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
            // Out of descriptors or memory: wait a little rather than spin on a ready listener.
            if (stops_within(stop_read_.get(), 10)) return;
        }
    }
}

bool FaultServer::wait_for_free_slot() {
    std::unique_lock lock(workers_mutex_);
    worker_finished_.wait(lock, [this] {
        reap_finished_workers();
        return stopping_ || workers_.size() < kMaxConnections;
    });
    return !stopping_;
}

void FaultServer::start_worker(UniqueFd socket) {
    std::lock_guard lock(workers_mutex_);
    Worker& worker = workers_.emplace_back();
    try {
        // The worker marks itself finished under the lock held here, so it sees its thread set.
        worker.thread = std::thread([this, &worker, socket = std::move(socket)]() mutable {
            std::optional<std::size_t> request = serve_connection(socket.get(), *state_);
            socket.reset();
            if (request) state_->closed(*request);
            std::lock_guard done(workers_mutex_);
            worker.finished = true;
            worker_finished_.notify_all();
        });
    } catch (const std::system_error&) {
        // No thread to serve it: the connection closes unanswered, as an overloaded server's would.
        workers_.pop_back();
    }
}

void FaultServer::reap_finished_workers() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (!it->finished) {
            ++it;
            continue;
        }
        it->thread.join();
        it = workers_.erase(it);
    }
}

void FaultServer::script(std::vector<Fault> faults) {
    std::lock_guard lock(state_->mutex);
    state_->script = std::move(faults);
    state_->next_fault = 0;
}

void FaultServer::set_body(std::string body) {
    auto shared = std::make_shared<const std::string>(std::move(body));
    std::lock_guard lock(state_->mutex);
    state_->body = std::move(shared);
}

void FaultServer::serve(const std::string& path, std::string body) {
    std::lock_guard lock(state_->mutex);
    state_->others[path] = std::make_shared<const std::string>(std::move(body));
}

void FaultServer::set_etag(std::string etag) {
    std::lock_guard lock(state_->mutex);
    state_->etag = std::move(etag);
}

void FaultServer::set_last_modified(std::string http_date) {
    std::lock_guard lock(state_->mutex);
    state_->last_modified = std::move(http_date);
}

void FaultServer::set_damaged_parts(bool damaged) {
    std::lock_guard lock(state_->mutex);
    state_->damaged_parts = damaged;
}

void FaultServer::release() {
    {
        std::lock_guard lock(state_->mutex);
        ++state_->releases;
    }
    state_->changed.notify_all();
}

std::string FaultServer::url(const std::string& path) const {
    std::string rooted = path.starts_with('/') ? path : "/" + path;
    return "http://127.0.0.1:" + std::to_string(port_) + rooted;
}

std::vector<SeenRequest> FaultServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->seen;
}

std::size_t FaultServer::body_bytes_sent() const {
    std::lock_guard lock(state_->mutex);
    return std::accumulate(
        state_->seen.begin(), state_->seen.end(), std::size_t{0},
        [](std::size_t sum, const SeenRequest& seen) { return sum + seen.body_bytes_sent; });
}

bool FaultServer::wait_until_held(std::chrono::milliseconds bound) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, bound, [this] { return state_->held > 0; });
}

bool FaultServer::wait_until_sent(std::size_t index, std::size_t bytes,
                                  std::chrono::milliseconds bound) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, bound, [&] {
        return index < state_->seen.size() && state_->seen[index].body_bytes_sent >= bytes;
    });
}

bool FaultServer::wait_until_closed(std::size_t index, std::chrono::milliseconds bound) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, bound,
                                    [&] { return state_->closed_requests.contains(index); });
}

}  // namespace torva::test
