// Chunk tables from a real loopback host: the whole companion for a full install, the changed
// entries' tables by range for an update, each checked against its digest; trouble leaves an
// entry without its table, and only a pause fails.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <thread>

#include "install/fetch/chunk_tables_download.hpp"
#include "support/chunked_build.hpp"
#include "support/fault_server.hpp"
#include "support/game_builds.hpp"
#include "support/test_app.hpp"

namespace torva {
namespace {

using test::ChunkedFile;
using test::fixed_chunks;
using test::random_bytes;

// A waits for its answer at most this long; a pause is heard within a tenth of a second.
constexpr auto kHangGuard = std::chrono::seconds(20);
// The content is just 32768 bytes, but its 2048 records of 40 bytes make a table of 81920, so a
// wide gap in the companion costs no large file.
constexpr std::size_t kManyChunksBytes = std::size_t{2048} * 16;  // b.bin: 2048 chunks of 16 bytes

// Three chunked files whose tables lie in the companion in this order: a.bin's (5 records),
// b.bin's (2048 records, 80 KiB: more than the merge gap) and c.bin's (3 records).
struct Published {
    Published()
        : archive(test::make_chunked_archive(
              {ChunkedFile{"a.bin", random_bytes(5000, 1), fixed_chunks(5000, 1024)},
               ChunkedFile{"b.bin", random_bytes(kManyChunksBytes, 2),
                           fixed_chunks(kManyChunksBytes, 16), test::EntryMethod::stored},
               ChunkedFile{"plain.txt", "not chunked"},
               ChunkedFile{"c.bin", random_bytes(3000, 3), fixed_chunks(3000, 1000)}})),
          host(archive.companion) {
        // The list carries the host's address, so it can be made only once the host is up. Trouble
        // is thrown because googletest's fatal assertions cannot be used in a constructor.
        auto parsed = parse_file_list(test::chunked_file_list(archive, host.url()));
        if (!parsed.ok()) throw std::runtime_error(parsed.error().display());
        list = std::move(parsed).value();
        // Retries wait in units of a millisecond, so the cases that make the host fail stay quick.
        options.retry.unit = std::chrono::milliseconds(1);
    }

    // The pointer leads into list.entries: it holds while this object lives and the entries are
    // not changed. An unknown path throws, so a mistyped name in a test cannot pass as an entry
    // without a table.
    [[nodiscard]] const ListedEntry* entry(const std::string& path) const {
        for (const auto& e : list.entries)
            if (e.path == path) return &e;
        throw std::runtime_error("not listed: " + path);
    }
    [[nodiscard]] std::vector<const ListedEntry*> entries(
        const std::vector<std::string>& paths) const {
        std::vector<const ListedEntry*> found;
        found.reserve(paths.size());
        for (const auto& path : paths) found.push_back(entry(path));
        return found;
    }
    // The Range header for one request from the first path's table to the end of the last one's,
    // with whatever lies between. The paths must be in companion order, as only the two ends are
    // looked up. Both ends of an HTTP range are inclusive, hence the - 1: 200 bytes at offset 0
    // are "bytes=0-199".
    [[nodiscard]] std::string range_of(const std::vector<std::string>& paths) const {
        const auto& first = archive.entry(paths.front());
        const auto& last = archive.entry(paths.back());
        return "bytes=" + std::to_string(first.table_offset) + "-" +
               std::to_string(last.table_offset + last.table_length - 1);
    }
    // Flips one bit in the first record's compressed length. The companion keeps its size and each
    // table its place, so the digest is what gives the change away. The copy is made from the
    // untouched archive, so a second call replaces the first damage and does not add to it.
    void damage_table_on_host(const std::string& path) {
        std::string bytes = archive.companion;
        bytes[archive.entry(path).table_offset + 7] ^= 0x01;
        host.set_body(bytes);
    }

    // The archive must be declared before the host: members are initialized in this order, and the
    // host is built from archive.companion.
    test::ChunkedArchive archive;
    test::FaultServer host;
    FileList list;
    DownloadOptions options;
    test::TestApp app;
};

// Sorted, so that a comparison does not hang on the order in which the tables are held.
std::vector<std::string> paths_of(const FetchedTables& fetched) {
    std::vector<std::string> paths;
    for (const auto& [path, table] : fetched.tables) paths.push_back(path);
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(ChunkTablesDownload, a_full_install_takes_every_table_from_the_whole_companion) {
    Published release;
    auto fetched = download_chunk_tables(release.app.context, release.list, release.options);
    ASSERT_TRUE(fetched.ok()) << fetched.error().display();
    EXPECT_EQ(paths_of(*fetched), (std::vector<std::string>{"a.bin", "b.bin", "c.bin"}));
    EXPECT_EQ(fetched->tables.at("b.bin").chunks.size(), 2048U);
    EXPECT_EQ(fetched->bytes, release.archive.companion.size());
    const auto requests = release.host.requests();
    // One request with no Range header is what tells the whole companion from tables taken one by
    // one.
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].range, "");

    release.damage_table_on_host("c.bin");
    auto damaged = download_chunk_tables(release.app.context, release.list, release.options);
    ASSERT_TRUE(damaged.ok()) << damaged.error().display();
    EXPECT_EQ(paths_of(*damaged), (std::vector<std::string>{"a.bin", "b.bin"}))
        << "a table that does not match leaves only its entry without one";
}

TEST(ChunkTablesDownload, an_update_asks_for_just_the_changed_entries_tables_by_range) {
    struct Case {
        std::string name;
        std::vector<std::string> changed;
        std::vector<std::string> ranges;  // each as [first path, last path] of one request
    };
    Published release;
    // The first case names c.bin before a.bin, yet the requests are expected in companion order,
    // and b.bin's 80 KiB between them is too much to fetch for nothing. In the second case the two
    // tables touch, so one range covers both. The plain file has no table and adds no request.
    const std::vector<Case> cases = {
        {"two tables far apart are two requests",
         {"c.bin", "a.bin", "plain.txt"},
         {release.range_of({"a.bin"}), release.range_of({"c.bin"})}},
        {"neighbouring tables are one request",
         {"a.bin", "b.bin"},
         {release.range_of({"a.bin", "b.bin"})}},
        {"nothing chunked asks for nothing", {"plain.txt"}, {}},
    };
    // One host serves all the cases and its log keeps growing, so each case looks only at the
    // requests past this mark.
    std::size_t before = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fetched = fetch_chunk_tables(release.app.context, release.list,
                                          release.entries(c.changed), release.options);
        ASSERT_TRUE(fetched.ok()) << fetched.error().display();
        std::vector<std::string> chunked;
        for (const auto& path : c.changed)
            if (path != "plain.txt") chunked.push_back(path);
        std::sort(chunked.begin(), chunked.end());
        EXPECT_EQ(paths_of(*fetched), chunked);
        const auto requests = release.host.requests();
        std::vector<std::string> ranges;
        std::uint64_t sent = 0;
        for (std::size_t i = before; i < requests.size(); ++i) {
            ranges.push_back(requests[i].range);
            EXPECT_EQ(requests[i].status, 206);
            sent += requests[i].body_bytes_sent;
        }
        before = requests.size();
        EXPECT_EQ(ranges, c.ranges);
        // The count reported must be what the host really sent. With nothing chunked there are no
        // requests and both are 0.
        EXPECT_EQ(fetched->bytes, sent);
    }
}

TEST(ChunkTablesDownload, trouble_with_the_companion_leaves_entries_without_tables) {
    struct Case {
        std::string name;
        std::function<void(Published&)> arrange;
        std::vector<std::string> had;
        std::size_t requests;
    };
    // Without trouble there are two requests, one range for a.bin and one for c.bin. Bytes that do
    // not match their digest are not asked for again, nor is a 404, so those cases stay at two. A
    // 503 is tried again: the failed request, its retry and the other range make three. When the
    // whole companion comes back for the first range, it serves both entries and the second
    // request is never made.
    const std::vector<Case> cases = {
        {"a host that ignores ranges sends the whole companion once, which serves",
         [](Published& r) { r.host.script({{.ignore_range = true}}); },
         {"a.bin", "c.bin"},
         1},
        {"a table whose bytes do not match",
         [](Published& r) { r.damage_table_on_host("a.bin"); },
         {"c.bin"},
         2},
        {"a host whose ranges are all damaged",
         [](Published& r) { r.host.set_damaged_parts(true); },
         {},
         2},
        {"a host that refuses the companion",
         [](Published& r) {
             // Each scripted fault is used up by one request, so refusing both ranges takes two.
             r.host.script({{.status = 404}, {.status = 404}});
         },
         {},
         2},
        {"a host that fails once and then answers",
         [](Published& r) { r.host.script({{.status = 503}}); },
         {"a.bin", "c.bin"},
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new host for each case, so that neither the request count nor a script or damage
        // carries over.
        Published release;
        c.arrange(release);
        auto fetched = fetch_chunk_tables(release.app.context, release.list,
                                          release.entries({"a.bin", "c.bin"}), release.options);
        ASSERT_TRUE(fetched.ok()) << fetched.error().display();
        EXPECT_EQ(paths_of(*fetched), c.had);
        EXPECT_EQ(release.host.requests().size(), c.requests);
    }
}

// A host on bare sockets that answers every request with the head and body a test gives it,
// whatever was asked: the HTTP library of the other test servers would mend a crafted 206.
class CraftedHost {
  public:
    // The port is left at 0, so the system picks a free one and getsockname tells which. The
    // thread starts last, in the body: it needs the listening socket, and mutex_ and ranges_ are
    // declared after thread_ and would not exist yet in the initializer list.
    explicit CraftedHost(std::string answer) : answer_(std::move(answer)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: the shutdown makes a blocked accept fail, which ends serve, so the join
    // can return. The socket is closed only then, when the thread no longer uses its number.
    ~CraftedHost() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    CraftedHost(const CraftedHost&) = delete;
    CraftedHost& operator=(const CraftedHost&) = delete;

    [[nodiscard]] std::string url() const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/c";
    }
    // The Range headers received, in order.
    [[nodiscard]] std::vector<std::string> ranges() {
        // The serving thread adds to the list while a test reads it, so a copy is handed out under
        // the lock.
        std::lock_guard lock(mutex_);
        return ranges_;
    }

  private:
    // Serves one connection at a time until accept fails, which is how the destructor stops it.
    void serve() {
        for (;;) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) return;
            std::string request;
            char buffer[4096];
            // A request may arrive in several reads; the blank line marks the end of its headers.
            // If the client goes away first, what has come so far is recorded.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = ::read(client, buffer, sizeof buffer);
                if (got <= 0) break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            const auto at = request.find("Range: ");
            {
                std::lock_guard lock(mutex_);
                // Skips the 7 characters of "Range: " and takes the rest of the line, so "Range:
                // bytes=0-39" is kept as "bytes=0-39". A request without the header is kept as an
                // empty string, so the length of the list is also the number of requests. This is
                // done before the answer is sent, so a client that has its answer is already in
                // the list.
                ranges_.push_back(at == std::string::npos
                                      ? ""
                                      : request.substr(at + 7, request.find('\r', at) - at - 7));
            }
            // One write may take only part of the answer, so it goes on from where the last one
            // stopped.
            for (std::size_t sent = 0; sent < answer_.size();) {
                const ssize_t put = ::write(client, answer_.data() + sent, answer_.size() - sent);
                if (put <= 0) break;
                sent += static_cast<std::size_t>(put);
            }
            ::close(client);
        }
    }

    std::string answer_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> ranges_;
};

// A host that means well but sends another part of the file (a proxy's cached answer to another
// range) must not pass it off as the asked-for tables.
TEST(ChunkTablesDownload, a_partial_answer_other_than_the_asked_for_part_is_not_used) {
    Published release;
    const std::string& companion = release.archive.companion;
    const auto& table = release.archive.entry("c.bin");
    const std::uint64_t first = table.table_offset;
    const std::uint64_t last = first + table.table_length - 1;
    // Builds an answer for the bytes from..to, both included, whose Content-Range tells what it
    // claims to hold. with_range leaves that header out.
    auto partial = [&](std::uint64_t from, std::uint64_t to, bool with_range = true) {
        const std::string body = companion.substr(from, to - from + 1);
        std::string head = "HTTP/1.1 206 Partial Content\r\nConnection: close\r\n";
        if (with_range)
            head += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(to) +
                    "/" + std::to_string(companion.size()) + "\r\n";
        return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    struct Case {
        std::string name;
        std::string answer;
        bool had;
    };
    // The first case shows that a crafted answer can be accepted at all, so the refusals are not
    // the bare host's doing. The second starts one record early, in the table before c.bin's. The
    // last carries the very bytes asked for, but nothing in it says where they lie.
    const std::vector<Case> cases = {
        {"the asked-for part", partial(first, last), true},
        {"a part from another start", partial(first - kChunkRecordBytes, last), false},
        {"more bytes than asked for", partial(first, last + kChunkRecordBytes), false},
        {"a 206 that says not which part", partial(first, last, false), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CraftedHost host(c.answer);
        // Only the address in the list changes: the digests and places still come from the
        // release, so the right range is asked of the crafted host.
        release.list.chunk_tables->url = host.url();
        auto fetched = fetch_chunk_tables(release.app.context, release.list,
                                          release.entries({"c.bin"}), release.options);
        ASSERT_TRUE(fetched.ok()) << fetched.error().display();
        EXPECT_EQ(fetched->tables.contains("c.bin"), c.had);
        EXPECT_EQ(host.ranges(), std::vector<std::string>{release.range_of({"c.bin"})})
            << "one request, not tried again";
    }
}

TEST(ChunkTablesDownload, a_pause_ends_the_fetch_as_cancelled) {
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "the whole companion" : "by range");
        Published release;
        // The host sends 10 bytes and then holds the connection open, so the fetch is stuck
        // part-way through an answer and only the pause can end it.
        release.host.script({{.cut_after = 10, .hold_at_cut = true}});
        CancelSignal pause;
        release.options.cancel = &pause;
        // The fetch blocks, so it runs on its own thread while this one waits for the hold and
        // raises the pause.
        auto fetching = std::async(std::launch::async, [&] {
            return whole ? download_chunk_tables(release.app.context, release.list, release.options)
                         : fetch_chunk_tables(release.app.context, release.list,
                                              release.entries({"b.bin"}), release.options);
        });
        // Raising the pause before the host holds could stop the fetch before it asked for
        // anything, which would not test a pause in mid-answer.
        ASSERT_TRUE(release.host.wait_until_held());
        pause.raise();
        // A bounded wait comes before get, which would block without limit if the pause went
        // unheard.
        ASSERT_EQ(fetching.wait_for(kHangGuard), std::future_status::ready);
        auto fetched = fetching.get();
        ASSERT_FALSE(fetched.ok());
        EXPECT_EQ(fetched.error().display(), "install: cancelled");
        release.host.release();
    }
}

}  // namespace
}  // namespace torva
