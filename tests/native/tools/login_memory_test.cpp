// What a login leaves in the launcher's memory, read from a core dump of a live process.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/loopback_server.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace torva {
namespace {

namespace fs = std::filesystem;
using test::LoopbackServer;
using test::run_process;
using test::TempDir;

const std::string kInvoke = std::string(TORVA_BIN_DIR) + "/torva-invoke";

// Logs in twice through the driver, then dumps its core while it still runs: only once both
// answers have come, read from a pipe as they arrive, so the dump never catches a login in flight.
// The five minutes are a hang guard (two logins take well under a second); should they pass, the
// answers come up short and the test fails on them.
constexpr const char* kDumpAfterTwoLogins = R"sh(
mkfifo "$3/input" "$3/output"
"$0" --account-url "$1" --ca-file "$2" < "$3/input" > "$3/output" &
pid=$!
exec 3> "$3/input"
exec 4< "$3/output"
line='auth_login {"username":"tester","password":"Zq8-wipe-me-7731"}'
printf '%s\n%s\n' "$line" "$line" >&3
timeout 300 head -n 2 <&4 > "$3/answers"
gcore -o "$3/core" "$pid" > "$3/gcore.log" 2>&1
rc=$?
exec 3>&-
cat <&4 >> "$3/answers"
wait "$pid"
exit $rc
)sh";

std::size_t occurrences(const std::string& haystack, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1))
        ++count;
    return count;
}

TEST(LoginMemory, no_copy_of_the_login_request_outlives_it) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitized driver maps terabytes of shadow memory, too much to dump";
#endif
    if (run_process({"sh", "-c", "command -v gcore"}).exit_status != 0)
        GTEST_SKIP() << "gcore (gdb) is not installed: cannot look into the process's memory";
    LoopbackServer service(test::Transport::tls);
    service.server().Post("/auth/login", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"session":"s-1","username":"tester"})", "application/json");
    });
    TempDir work;
    auto run = run_process({"sh", "-c", kDumpAfterTwoLogins, kInvoke,
                            "https://127.0.0.1:" + std::to_string(service.port()),
                            service.ca_file().string(), work.path().string()});
    ASSERT_EQ(test::read_file(work / "answers"), "{\"ok\":\"tester\"}\n{\"ok\":\"tester\"}\n");
    if (run.exit_status != 0)
        GTEST_SKIP() << "gcore could not dump the process: " << test::read_file(work / "gcore.log");

    std::string core;
    for (const auto& entry : fs::directory_iterator(work.path())) {
        if (entry.path().filename().string().rfind("core.", 0) == 0)
            core = test::read_file(entry.path());
    }
    ASSERT_FALSE(core.empty()) << "no core file was written";
    // The body exactly as the launcher sends it; the driver's own input line is written otherwise.
    EXPECT_EQ(occurrences(core, R"({"password":"Zq8-wipe-me-7731","username":"tester"})"), 0U);
}

}  // namespace
}  // namespace torva
