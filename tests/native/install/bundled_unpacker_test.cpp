// Which unpacker an installed launcher runs: the one installed with it in ../libexec/torva, before
// any on the search path. Run through a copy of torva-invoke laid out as an installed program, so
// the path it finds for itself is the copy's.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/fake_program.hpp"
#include "support/fault_server.hpp"
#include "support/game_builds.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace torva {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

const fs::path kBin = TORVA_BIN_DIR;

// A ditto that notes in `record` that it ran, then unpacks with the real one.
void write_recording_ditto(const fs::path& where, const fs::path& record) {
    write_file(where, "#!/bin/sh\necho ran >> '" + record.string() + "'\nexec '" +
                          (kBin / "ditto").string() + "' \"$@\"\n");
    fs::permissions(where, fs::perms::owner_all);
}

TEST(BundledUnpacker, an_installed_launcher_unpacks_with_its_own_ditto_before_the_search_paths) {
    struct Case {
        const char* name;
        bool bundled;
        const char* bundled_ran;
        const char* searched_ran;
    };
    const Case cases[] = {
        {"with libexec/torva/ditto installed", true, "ran\n", ""},
        {"without it", false, "", "ran\n"},
    };
    for (const auto& c : cases) {
        TempDir work;
        const fs::path prefix = work / "prefix";
        fs::create_directories(prefix / "bin");
        fs::copy_file(kBin / "torva-invoke", prefix / "bin/torva-invoke");
        const fs::path bundled_record = work / "bundled-ran";
        const fs::path searched_record = work / "searched-ran";
        write_file(bundled_record, "");
        write_file(searched_record, "");
        if (c.bundled) {
            write_recording_ditto(prefix / "libexec/torva/ditto", bundled_record);
        }
        TempDir search_bin;
        write_recording_ditto(search_bin / "ditto", searched_record);

        const std::string zip = test::make_game_zip(work.path());
        test::FaultServer server(zip);
        auto manifest = test::game_manifest(server.url(), test::sha256_hex(zip), zip.size());
        test::ProcessOptions options;
        options.env["HOME"] = (work / "home").string();
        options.env["PATH"] = search_bin.path().string() + ":/usr/bin:/bin";
        auto run = test::run_process({(prefix / "bin/torva-invoke").string(),
                                      "download_and_install", test::install_args(manifest)},
                                     options);
        EXPECT_EQ(run.exit_status, 0) << c.name << ": " << run.out << run.err;
        EXPECT_EQ(read_file(bundled_record), c.bundled_ran) << c.name;
        EXPECT_EQ(read_file(searched_record), c.searched_ran) << c.name;
    }
}

}  // namespace
}  // namespace torva
