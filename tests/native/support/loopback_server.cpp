#include "support/loopback_server.hpp"

#include <algorithm>
#include <array>
#include <csignal>
#include <numeric>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace torva::test {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kWholeBody = static_cast<std::size_t>(-1);

// A write to a client that has hung up raises SIGPIPE (TLS writes go through write(2)), which
// would end the whole test run when a test drops a connection mid-body on purpose.
void ignore_broken_pipes() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
            throw std::runtime_error("loopback server: cannot ignore SIGPIPE");
        }
    });
}

// The library adds the connection's addresses to the request headers; tests want what the
// client sent.
bool added_by_library(const std::string& name) {
    static constexpr std::array<std::string_view, 4> kNames = {"REMOTE_ADDR", "REMOTE_PORT",
                                                               "LOCAL_ADDR", "LOCAL_PORT"};
    return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

// Route patterns are regular expressions; a path such as "/file.bin?x" must match only itself.
std::string literal_pattern(const std::string& path) {
    static constexpr std::string_view kSpecial = R"(\^$.|?*+()[]{})";
    std::string pattern;
    for (char c : path) {
        if (kSpecial.find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

std::unique_ptr<httplib::Server> make_server(Transport transport, const TestCa* ca) {
    if (transport == Transport::plain) return std::make_unique<httplib::Server>();
    auto server = std::make_unique<httplib::SSLServer>(ca->server_certificate_file().c_str(),
                                                       ca->server_key_file().c_str());
    if (!server->is_valid()) throw std::runtime_error("loopback server: TLS set-up failed");
    return server;
}

std::size_t total_size(const StreamedResponse& response) {
    return std::accumulate(response.chunks.begin(), response.chunks.end(), std::size_t{0},
                           [](std::size_t sum, const std::string& c) { return sum + c.size(); });
}

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
    auto [first, last] = headers.equal_range(name);
    return first == last ? std::string() : first->second;
}

LoopbackServer::LoopbackServer(Transport transport) : transport_(transport) {
    ignore_broken_pipes();
    if (transport == Transport::tls) {
        tls_folder_.emplace();
        ca_.emplace(tls_folder_->path());
    }
    server_ = make_server(transport, ca_ ? &*ca_ : nullptr);
    // An idle kept-alive connection holds a server thread this long, and destruction waits for
    // that thread; the library's default would make every such test several seconds slower.
    server_->set_keep_alive_timeout(1);
    server_->set_post_routing_handler(
        [this](const httplib::Request& request, httplib::Response&) { record(request); });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ < 0) throw std::runtime_error("loopback server: cannot bind 127.0.0.1");
    start_listening();
}

void LoopbackServer::start_listening() {
    listener_ = std::thread([this] {
        server_->listen_after_bind();
        listen_returned_ = true;
    });
    // stop() does nothing until the accept loop has started, so a server destroyed before then
    // would never stop; the loop sets is_running() when it starts.
    while (!server_->is_running() && !listen_returned_) std::this_thread::sleep_for(1ms);
    if (!server_->is_running()) {
        listener_.join();
        throw std::runtime_error("loopback server: listening failed");
    }
}

LoopbackServer::~LoopbackServer() {
    {
        std::lock_guard lock(stop_mutex_);
        stopping_ = true;
    }
    stop_signal_.notify_all();
    server_->stop();
    // The accept loop joins its worker threads before returning, so no handler outlives this.
    listener_.join();
}

std::string LoopbackServer::url(const std::string& path) const {
    std::string scheme = transport_ == Transport::tls ? "https" : "http";
    std::string rooted = path.starts_with('/') ? path : "/" + path;
    return scheme + "://127.0.0.1:" + std::to_string(port_) + rooted;
}

const std::filesystem::path& LoopbackServer::ca_file() const {
    if (!ca_) throw std::runtime_error("loopback server: a plain server has no CA");
    return ca_->ca_file();
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(requests_mutex_);
    return requests_;
}

void LoopbackServer::record(const httplib::Request& request) {
    RecordedRequest entry{request.method, request.path, request.target, {}, request.body};
    for (const auto& [name, value] : request.headers) {
        if (!added_by_library(name)) entry.headers.emplace(name, value);
    }
    std::lock_guard lock(requests_mutex_);
    requests_.push_back(std::move(entry));
}

void LoopbackServer::stream(const std::string& path, StreamedResponse response) {
    auto shared = std::make_shared<const StreamedResponse>(std::move(response));
    server_->Get(literal_pattern(path),
                 [this, shared](const httplib::Request&, httplib::Response& answer) {
                     if (shared->framing == Framing::chunked) {
                         provide_chunked(answer, shared);
                     } else {
                         provide_with_length(answer, shared);
                     }
                 });
}

void LoopbackServer::provide_chunked(httplib::Response& answer,
                                     const std::shared_ptr<const StreamedResponse>& response) {
    answer.set_chunked_content_provider(response->content_type,
                                        [this, response](std::size_t, httplib::DataSink& sink) {
                                            if (!send_chunks(*response, sink, 0, kWholeBody))
                                                return false;
                                            // Returning false drops the connection without the
                                            // closing empty chunk.
                                            if (response->end == StreamEnd::stall) {
                                                hold_until_stopped();
                                                return false;
                                            }
                                            sink.done();
                                            return true;
                                        });
}

void LoopbackServer::provide_with_length(httplib::Response& answer,
                                         const std::shared_ptr<const StreamedResponse>& response) {
    std::size_t announced = response->announced_length.value_or(total_size(*response));
    if (announced == 0) {
        // The library only runs a provider for a non-empty body; there is nothing to stall on.
        answer.set_content("", response->content_type);
        return;
    }
    answer.set_content_provider(
        announced, response->content_type,
        [this, response](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            if (!send_chunks(*response, sink, offset, offset + length)) return false;
            if (response->end == StreamEnd::stall) {
                hold_until_stopped();
                return false;
            }
            // Falling short of the announced length drops the connection: a truncated body.
            return offset + length <= total_size(*response);
        });
}

// Writes the part of the chunks inside [begin, end) of the body, one write per chunk so each
// leaves as its own piece; a server being destroyed sends no further chunk.
bool LoopbackServer::send_chunks(const StreamedResponse& response, httplib::DataSink& sink,
                                 std::size_t begin, std::size_t end) {
    std::size_t chunk_start = 0;
    std::size_t sent = 0;
    for (const std::string& chunk : response.chunks) {
        std::size_t chunk_end = chunk_start + chunk.size();
        std::size_t from = std::clamp(begin, chunk_start, chunk_end);
        std::size_t to = std::clamp(end, chunk_start, chunk_end);
        if (from < to) {
            if (sent > 0 && stopping()) return false;
            if (!sink.write(chunk.data() + (from - chunk_start), to - from)) return false;
            sent += to - from;
            if (response.after_chunk) response.after_chunk(sent);
        }
        chunk_start = chunk_end;
    }
    return true;
}

bool LoopbackServer::stopping() {
    std::lock_guard lock(stop_mutex_);
    return stopping_;
}

void LoopbackServer::hold_until_stopped() {
    std::unique_lock lock(stop_mutex_);
    stop_signal_.wait(lock, [this] { return stopping_; });
}

}  // namespace torva::test
