/*
 * Checks which manifests are accepted, with what words others are refused, and how a platform's
 * build is then chosen. Nearly all tests start from manifest_json, which decodes as it stands, and
 * change it before calling decode_manifest, so a refusal can be put down to the change. Decoding
 * covers types, ranges, the executable path and the server host. select_build and
 * check_file_name_fields work on a manifest already decoded, and their failures are errors with a
 * kind or display text, where decoding fails with plain text.
 */
#include <gtest/gtest.h>

#include "install/release/manifest.hpp"

namespace torva {
namespace {

// Used for both mac and win64, so a case can spoil one platform's entry while the other stays
// good.
Json build_json() {
    return Json{{"downloadUrl", "https://cdn.example/t.zip"},
                {"sha256", "ab"},
                {"sizeBytes", 10},
                {"executable", "Torva.app"}};
}

// The optional links and releasedAt are left out, so the unedited manifest also shows that they
// may be missing. Null is a separate case.
Json manifest_json() {
    return Json{{"project", "torva"},
                {"channel", "dev"},
                {"latestVersion", "0.3.1"},
                {"buildId", "b42"},
                {"client", {{"mac", build_json()}, {"win64", build_json()}}},
                {"server", {{"name", "Seoul"}, {"host", "10.0.0.5"}, {"port", 7777}}}};
}

struct ManifestCase {
    const char* what;
    std::function<void(Json&)> edit;
    std::string failure;  // empty when accepted
};

TEST(ManifestDecoding, follows_the_strict_reading_rules_at_every_level) {
    // The numbers sit at the edges of their types: port 65535 fits and 65536 does not, while
    // sizeBytes takes 0 and the largest u64 but not -1. A whole number out of range is an invalid
    // value, whereas 1.5 is an invalid type. Both platform entries are checked, so a win64 without
    // sha256 fails the manifest although mac is complete.
    const ManifestCase cases[] = {
        {"complete", [](Json&) {}, ""},
        {"optional fields null",
         [](Json& m) {
             m["releasedAt"] = nullptr;
             m["patchNotesUrl"] = nullptr;
             m["feedbackUrl"] = nullptr;
             m["knownIssuesUrl"] = nullptr;
         },
         ""},
        {"unknown keys at every level",
         [](Json& m) {
             // Unknown keys are passed over whatever they hold: linux is a string here, where a
             // known platform would need an object.
             m["extra"] = {1, 2};
             m["client"]["linux"] = "?";
             m["client"]["mac"]["mirror"] = 3;
             m["server"]["region"] = "kr";
         },
         ""},
        {"only win64", [](Json& m) { m["client"].erase("mac"); }, ""},
        {"mac null", [](Json& m) { m["client"]["mac"] = nullptr; }, ""},
        {"sizeBytes zero", [](Json& m) { m["client"]["mac"]["sizeBytes"] = 0; }, ""},
        {"sizeBytes max u64", [](Json& m) { m["client"]["mac"]["sizeBytes"] = UINT64_MAX; }, ""},
        {"port 65535", [](Json& m) { m["server"]["port"] = 65535; }, ""},
        {"buildId as number", [](Json& m) { m["buildId"] = 123; },
         "invalid type: integer `123`, expected a string"},
        {"project missing", [](Json& m) { m.erase("project"); }, "missing field `project`"},
        {"channel null", [](Json& m) { m["channel"] = nullptr; },
         "invalid type: null, expected a string"},
        {"server missing", [](Json& m) { m.erase("server"); }, "missing field `server`"},
        {"server without port", [](Json& m) { m["server"].erase("port"); }, "missing field `port`"},
        {"port 65536", [](Json& m) { m["server"]["port"] = 65536; },
         "invalid value: integer `65536`, expected u16"},
        {"sizeBytes negative", [](Json& m) { m["client"]["mac"]["sizeBytes"] = -1; },
         "invalid value: integer `-1`, expected u64"},
        {"sizeBytes fractional", [](Json& m) { m["client"]["mac"]["sizeBytes"] = 1.5; },
         "invalid type: floating point `1.5`, expected u64"},
        {"mac without executable", [](Json& m) { m["client"]["mac"].erase("executable"); },
         "missing field `executable`"},
        {"win64 without sha256", [](Json& m) { m["client"]["win64"].erase("sha256"); },
         "missing field `sha256`"},
        {"client not an object", [](Json& m) { m["client"] = "mac"; },
         "invalid type: string \"mac\", expected struct ClientBuilds"},
        {"link as number", [](Json& m) { m["feedbackUrl"] = 5; },
         "invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Json m = manifest_json();
        c.edit(m);
        auto decoded = decode_manifest(m);
        EXPECT_EQ(decoded.ok(), c.failure.empty());
        if (!decoded.ok()) {
            EXPECT_EQ(decoded.error(), c.failure);
        }
    }
    // A root of the wrong type is named as such, not reported as a missing field.
    EXPECT_EQ(decode_manifest(Json::array()).error(),
              "invalid type: sequence, expected struct Manifest");
}

// The two texts that reach the game's start: the program must lie inside the build, and the host
// must not become an option of the game.
TEST(ManifestDecoding, takes_only_an_executable_inside_the_build_and_a_plain_server_host) {
    // A null problem means the path is accepted. The path is judged part by part: ".." as a whole
    // part is refused, but "..game" is an ordinary name and "." changes nothing. A slash at the
    // end leaves an empty last part, so "Torva.app/" fails like "bin//game".
    const std::pair<const char*, const char*> executables[] = {
        {"Torva.app", nullptr},
        {"Torva.app/Contents/MacOS/Torva", nullptr},
        {"bin/./game", nullptr},
        {"..game", nullptr},
        {"/tmp/x/evil.sh", "it is an absolute path"},
        {"../../../x", "it climbs out of the build with \"..\""},
        {"bin/../../x", "it climbs out of the build with \"..\""},
        {"bin//game", "it has an empty path part"},
        {"Torva.app/", "it has an empty path part"},
        {"", "it is empty"},
        {"bin\\game.exe", "it holds a backslash"},
    };
    for (const auto& [executable, problem] : executables) {
        SCOPED_TRACE(executable);
        Json m = manifest_json();
        m["client"]["mac"]["executable"] = executable;
        auto decoded = decode_manifest(m);
        if (problem == nullptr) {
            EXPECT_TRUE(decoded.ok()) << decoded.error();
            continue;
        }
        ASSERT_FALSE(decoded.ok());
        // The message quotes the value as JSON, so the expected text has to go through dump_json
        // too: the one backslash in the last case appears doubled.
        EXPECT_EQ(decoded.error(), "invalid value: string " + dump_json(Json(executable)) +
                                       " for `executable`: " + problem);
    }
    Json with_nul = manifest_json();
    // The length is needed because a string made from the literal alone would end at the NUL and
    // hold just "game". With 9 it keeps all of game, NUL and .exe. Using win64 also shows that the
    // path rule is not limited to the mac entry.
    with_nul["client"]["win64"]["executable"] = std::string("game\0.exe", 9);
    EXPECT_EQ(decode_manifest(with_nul).error(),
              "invalid value: string \"game\\u0000.exe\" for `executable`: it holds a NUL "
              "character");

    // An empty host is accepted, as are a dot at the end and an underscore. IPv6 is taken only in
    // brackets, so "::1" is among the refused.
    const char* accepted_hosts[] = {"",          "10.0.0.5",         "eu1.torva.example",
                                    "localhost", "eu1.example.com.", "game_1.example",
                                    "[::1]",     "[2001:db8::7]"};
    // A leading hyphen is what would make the host look like an option, so it is refused even
    // before a good name. "[nonsense]" shows that the text inside the brackets must be an address,
    // and a port may not be added, as it has its own field.
    const char* refused_hosts[] = {"--config=/tmp/x --debug",
                                   "-eu1.example",
                                   "eu1 example",
                                   "eu1.example\n",
                                   "a..b",
                                   "[::1",
                                   "[nonsense]",
                                   "::1",
                                   "s\xc3\xa9oul.example",
                                   "eu1.example:7777"};
    for (const char* host : accepted_hosts) {
        Json m = manifest_json();
        m["server"]["host"] = host;
        auto decoded = decode_manifest(m);
        EXPECT_TRUE(decoded.ok()) << host << ": " << decoded.error();
    }
    for (const char* host : refused_hosts) {
        Json m = manifest_json();
        m["server"]["host"] = host;
        auto decoded = decode_manifest(m);
        ASSERT_FALSE(decoded.ok()) << host;
        EXPECT_EQ(decoded.error(), "invalid value: string " + dump_json(Json(host)) +
                                       " for `host`: it is not a host name, an IPv4 address or "
                                       "a bracketed IPv6 address");
    }
    Json hidden = manifest_json();
    // The 14 bytes begin and end with a bracket, with a NUL after "::1". A C string function given
    // the inside would stop there and see a good address.
    hidden["server"]["host"] = std::string("[::1\0 --debug]", 14);
    EXPECT_FALSE(decode_manifest(hidden).ok()) << "a NUL must not hide the rest of an address";
}

TEST(ManifestDecoding, keeps_every_field_it_reads) {
    Json m = manifest_json();
    m["patchNotesUrl"] = "https://notes";
    auto decoded = decode_manifest(m);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->latest_version, "0.3.1");
    EXPECT_EQ(decoded->client.mac->size_bytes, 10U);
    EXPECT_EQ(decoded->client.mac->executable, "Torva.app");
    EXPECT_EQ(decoded->server, (ServerInfo{"Seoul", "10.0.0.5", 7777}));
    EXPECT_EQ(decoded->patch_notes_url, "https://notes");
    // A link missing from the manifest stays unset rather than becoming an empty string.
    EXPECT_FALSE(decoded->feedback_url.has_value());
    EXPECT_EQ(dump_json(encode_server_info(decoded->server)),
              R"({"name":"Seoul","host":"10.0.0.5","port":7777})");
}

TEST(ManifestSelection, a_missing_or_null_platform_entry_is_the_manifest_error) {
    Json m = manifest_json();
    // A null entry still decodes, so the error appears only when that platform is chosen, and
    // win64 can be selected from the same manifest.
    m["client"]["mac"] = nullptr;
    auto manifest = decode_manifest(m);
    ASSERT_TRUE(manifest.ok());
    EXPECT_EQ(select_build(*manifest, "mac").error().display(),
              "manifest: missing client.mac entry");
    EXPECT_EQ(select_build(*manifest, "other").error().display(),
              "manifest: missing client.other entry");
    EXPECT_TRUE(select_build(*manifest, "win64").ok());
}

TEST(ManifestSelection, refuses_versions_and_projects_that_cannot_name_files) {
    // Pairs of std::string, not char pointers, so that the version with a NUL keeps all 5 of its
    // characters. The last pair has a good version, which leaves the slash in the project as the
    // only reason to refuse.
    const std::pair<std::string, std::string> refused[] = {
        {"0.3/1", "torva"},    {"..", "torva"}, {".", "torva"},
        {".staging", "torva"}, {"", "torva"},   {std::string("0.3\0x", 5), "torva"},
        {"0.3.1", "a/b"},
    };
    for (const auto& [version, project] : refused) {
        // Decoded again for each pair, so nothing set for one pair remains for the next. The
        // unchecked dereference relies on manifest_json being accepted as it stands.
        Manifest manifest = *decode_manifest(manifest_json());
        manifest.latest_version = version;
        manifest.project = project;
        auto checked = check_file_name_fields(manifest);
        ASSERT_FALSE(checked.ok()) << version << " " << project;
        EXPECT_EQ(checked.error().kind(), ErrorKind::install);
    }
    // Only the exact name ".staging" is refused: more text, a missing or extra dot, or a capital
    // letter makes it a different, accepted name.
    for (const char* version : {".staging-1", "staging", "..staging", ".Staging"}) {
        Manifest manifest = *decode_manifest(manifest_json());
        manifest.latest_version = version;
        EXPECT_TRUE(check_file_name_fields(manifest).ok()) << version;
    }
    EXPECT_TRUE(check_file_name_fields(*decode_manifest(manifest_json())).ok());
}

}  // namespace
}  // namespace torva
