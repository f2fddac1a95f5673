#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "io/unique_fd.hpp"

namespace torva::test {

// What one request to the file gets. Requests to the file are numbered from 0 in arrival order;
// request i gets the i-th fault of the script, and every request after the script gets Fault{}
// (served normally). Requests to other paths take no part in the numbering.
struct Fault {
    // Non-zero: answer this status with a short text body instead of the file (503, 429, 404…).
    int status = 0;
    std::optional<std::string> retry_after;  // a Retry-After header on that answer
    // Read the request, then close with a reset (SO_LINGER 0), sending nothing.
    bool reset = false;
    // Send the head (announcing the full Content-Length of this response) and only this many body
    // bytes, then close.
    std::optional<std::size_t> cut_after;
    // With cut_after: instead of closing, keep the connection open and send nothing more until
    // release() or destruction (a stall).
    bool hold_at_cut = false;
    // Non-zero: the body leaves this many bytes at a time, one piece every `trickle_every` (a
    // slow link that never stalls), until its end, the cut, or the client leaving.
    std::size_t trickle_bytes = 0;
    std::chrono::milliseconds trickle_every{100};
    bool ignore_range = false;  // answer 200 with the whole file even to a Range request
    // Set: the file's ETag becomes this just before this request is answered (a new upload).
    std::optional<std::string> etag_before;
};

struct SeenRequest {
    std::string method, target;
    std::string range;     // the Range header as sent, "" when none
    std::string if_range;  // the If-Range header as sent, "" when none
    int status = 0;  // what was answered (200, 206, 416, 404, the fault's status; 0 for a reset)
    // Bytes of the file handed to the connection; the short text of other answers does not count.
    std::size_t body_bytes_sent = 0;
};

// What the server's threads share: the file, the script and the record; defined with the server.
struct FaultServerState;

// An HTTP/1.1 server on 127.0.0.1 and an ephemeral port serving one file at /file (GET and HEAD,
// with Range: bytes=N- or bytes=A-B and If-Range), and any other files given to serve() as they
// are, each request on its own connection, which the server closes. Written on bare sockets so a
// test decides every byte sent and how each connection ends, following the fault script. Answers
// from its own threads from construction until destruction.
class FaultServer {
  public:
    explicit FaultServer(std::string body);
    // Closes the listener and every open connection, held ones included, and joins every thread.
    ~FaultServer();
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    // Replaces the script; numbering restarts at the next request to the file.
    void script(std::vector<Fault> faults);
    void set_body(std::string body);  // the file changes (a new release)…
    // …and/or its validator; "\"v1\"" until set, "" sends no ETag.
    void set_etag(std::string etag);
    void set_last_modified(std::string http_date);  // none is sent until set; "" sends none again
    // From now on (until set back) every part of the file answered with 206 carries one byte
    // flipped, the one in the middle of the part, as from a broken cache or proxy; answers with
    // the whole file stay intact.
    void set_damaged_parts(bool damaged);
    // Another file at `path`, answered whole to every GET; its bytes count as sent too.
    void serve(const std::string& path, std::string body);
    // Lets the connections held at their cut so far close; later holds wait for the next release.
    void release();

    [[nodiscard]] int port() const { return port_; }
    // "http://127.0.0.1:PORT/file" for the default path.
    [[nodiscard]] std::string url(const std::string& path = "/file") const;
    // Every request read so far, in arrival order, each recorded before its answer is sent.
    [[nodiscard]] std::vector<SeenRequest> requests() const;
    // The sum of SeenRequest::body_bytes_sent over all requests.
    [[nodiscard]] std::size_t body_bytes_sent() const;
    // Blocks until some connection is held at its cut (hold_at_cut), up to a bound; true when one
    // is.
    bool wait_until_held(std::chrono::milliseconds bound = std::chrono::seconds(20));
    // Blocks until request `index` (as requests() numbers them) has been handed `bytes` bytes of
    // the file, up to a bound; true when it has. The client is then reading the body.
    bool wait_until_sent(std::size_t index, std::size_t bytes,
                         std::chrono::milliseconds bound = std::chrono::seconds(20));
    // Blocks until the connection that carried request `index` (as requests() numbers them) is
    // closed, up to a bound; true when it is. A client that reads an answer to its end closes
    // first: the server closes only after it, or on a reset, a cut or its own destruction.
    bool wait_until_closed(std::size_t index,
                           std::chrono::milliseconds bound = std::chrono::seconds(20));

  private:
    struct Worker {
        std::thread thread;
        bool finished = false;
    };

    void accept_loop();
    bool wait_for_free_slot();
    void start_worker(UniqueFd socket);
    void reap_finished_workers();

    UniqueFd listener_;
    // Readable once the server is being destroyed; every wait on a socket watches it too.
    UniqueFd stop_read_;
    UniqueFd stop_write_;
    int port_ = -1;
    std::unique_ptr<FaultServerState> state_;
    std::thread acceptor_;
    std::mutex workers_mutex_;
    std::condition_variable worker_finished_;
    std::list<Worker> workers_;
    bool stopping_ = false;
};

}  // namespace torva::test
