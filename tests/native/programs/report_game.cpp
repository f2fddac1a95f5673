// A stand-in game for launch tests: writes what it was started with to $REPORT_FILE, then
// behaves as $REPORT_MODE asks ("stay" by default: keep running until killed).
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    const char* report = std::getenv("REPORT_FILE");
    if (report != nullptr) {
        std::ofstream out(std::string(report) + ".tmp");
        for (int i = 1; i < argc; ++i) out << "arg=" << argv[i] << '\n';
        for (const char* name : {"Torva_AUTH_TOKEN", "QVZ_AUTH_TOKEN", "REPORT_MARKER"}) {
            const char* value = std::getenv(name);
            out << name << '=' << (value != nullptr ? value : "<unset>") << '\n';
        }
        char cwd[4096];
        out << "cwd=" << (::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?") << '\n';
        out << "sid=" << (::getsid(0) == ::getpid() ? "own" : "inherited") << '\n';
        out.close();
        std::rename((std::string(report) + ".tmp").c_str(), report);
    }
    const char* mode = std::getenv("REPORT_MODE");
    if (mode != nullptr && std::strcmp(mode, "exit0") == 0) return 0;
    for (;;) ::pause();
}
