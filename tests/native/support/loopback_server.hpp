#pragma once

// The Debian build of this library is compiled with OpenSSL, zlib and brotli support, and its
// classes change shape with those switches; the build passes the matching definitions (from
// pkg-config) to every file that includes this header.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace torva::test {

enum class Transport { plain, tls };

// How a streamed body's end is told to the client.
enum class Framing { chunked, content_length };

// What a streamed body does once its chunks are sent.
enum class StreamEnd {
    finish,
    // Keep the connection open and send nothing more until the server is destroyed, which then
    // drops the connection.
    stall,
};

struct StreamedResponse {
    std::vector<std::string> chunks{};
    Framing framing = Framing::chunked;
    StreamEnd end = StreamEnd::finish;
    // The Content-Length announced with Framing::content_length; the chunks' total when unset.
    // Announcing more than the chunks hold makes a finished stream drop the connection short and
    // keeps the client of a stalled one waiting for the rest. Range requests are honoured.
    std::optional<std::size_t> announced_length{};
    // Chunked text or JSON is compressed when the client asks for it, which merges chunks.
    std::string content_type = "application/octet-stream";
    // Runs on the server's thread after each chunk is written, with the body bytes this response
    // has sent so far; a test can hold the stream here until its client has seen them. The only
    // way to keep chunks apart: a pause between them proves nothing on a loaded machine.
    std::function<void(std::size_t bytes_sent)> after_chunk{};
};

struct RecordedRequest {
    std::string method;
    std::string path;          // decoded, without the query
    std::string target;        // as sent, query included
    httplib::Headers headers;  // what the client sent; names compare in any case
    std::string body;

    // The first value of a header, or "" when the client sent none.
    [[nodiscard]] std::string header(const std::string& name) const;
};

// An HTTP or HTTPS server on 127.0.0.1 and an ephemeral port, answering from its own threads
// from construction until destruction. A TLS server makes its own test CA; clients trust
// ca_file() alone.
class LoopbackServer {
  public:
    explicit LoopbackServer(Transport transport = Transport::plain);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // For registering handlers, before the first request that may reach them (the library does
    // not guard its handler lists). The post-routing handler is taken: it records requests.
    httplib::Server& server() { return *server_; }

    // Answers GET `path` (taken literally) with `response`, sent as it describes.
    void stream(const std::string& path, StreamedResponse response);

    [[nodiscard]] int port() const { return port_; }
    // "http://127.0.0.1:PORT/path", or https for TLS.
    [[nodiscard]] std::string url(const std::string& path = "/") const;
    // The CA certificate that signed this TLS server's certificate; throws for a plain server.
    [[nodiscard]] const std::filesystem::path& ca_file() const;

    // Every request received so far, in order, each recorded before its response is sent, whether
    // or not a handler answered it.
    [[nodiscard]] std::vector<RecordedRequest> requests() const;

  private:
    void record(const httplib::Request& request);
    void start_listening();
    void provide_chunked(httplib::Response& answer,
                         const std::shared_ptr<const StreamedResponse>& response);
    void provide_with_length(httplib::Response& answer,
                             const std::shared_ptr<const StreamedResponse>& response);
    bool send_chunks(const StreamedResponse& response, httplib::DataSink& sink, std::size_t begin,
                     std::size_t end);
    bool stopping();
    void hold_until_stopped();

    Transport transport_;
    std::optional<TempDir> tls_folder_;
    std::optional<TestCa> ca_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = -1;
    std::atomic<bool> listen_returned_{false};
    std::thread listener_;

    mutable std::mutex requests_mutex_;
    std::vector<RecordedRequest> requests_;

    std::mutex stop_mutex_;
    std::condition_variable stop_signal_;
    bool stopping_ = false;
};

}  // namespace torva::test
