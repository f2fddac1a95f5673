// A launcher built with the studio's release key installs only what the studio signed, and
// refuses anything else before it asks the host for a byte.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <functional>
#include <memory>

#include "install/download_and_install.hpp"
#include "install/installed/install_state.hpp"
#include "install/release/release_signature.hpp"
#include "launch/launch_game.hpp"
#include "support/fake_program.hpp"
#include "support/fixed_reply_service.hpp"
#include "support/game_builds.hpp"
#include "support/test_app.hpp"

namespace torva {
namespace {

namespace fs = std::filesystem;
using test::ServedBuild;
using test::TestApp;

const fs::path kSigning = fs::path(TORVA_TEST_DATA_DIR) / "release-signing";

// Parses the file anew on each call, so a test may edit what it gets without another test seeing
// the change. Loops over the cases first keep the result in a local, which has to outlive the
// references into it.
JsonValue vectors() {
    return JsonValue::parse(test::read_file(kSigning / "vectors.json"));
}

// The key in the form the settings take it: base64 of the raw public key, the same form
// public_half() produces, so the two can be compared as text.
std::string public_key() {
    return vectors()["publicKey"].get<std::string>();
}

using PrivateKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The key pair kept for tests, whose public half is the vectors' publicKey.
PrivateKey test_key() {
    // The holder closes the file once the key has been read; the key does not depend on it
    // afterwards.
    std::unique_ptr<BIO, decltype(&BIO_free)> pem(
        BIO_new_file((kSigning / "test-release-key.pem").c_str(), "r"), &BIO_free);
    // The nulls ask for a newly allocated key and give no passphrase callback, so the PEM has to
    // be unencrypted: OpenSSL's default for an encrypted one is to prompt on the terminal. A key
    // that cannot be read comes back as null, which sign_text() and public_half() answer with a
    // text instead of using it.
    return {PEM_read_bio_PrivateKey(pem.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free};
}

// Another studio key, made for the test.
PrivateKey new_key() {
    // Has to start as null: EVP_PKEY_keygen allocates a key only then, and would otherwise write
    // into the one pointed to.
    EVP_PKEY* made = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
    // A failure is not reported here. It leaves the pointer null, and the tests assert that their
    // keys are non-null before using them.
    if (context && EVP_PKEY_keygen_init(context.get()) == 1)
        (void)EVP_PKEY_keygen(context.get(), &made);
    return {made, &EVP_PKEY_free};
}

// Plain base64 with padding, no line breaks. The size is narrowed to int, which is ample for the
// 32-byte keys and 64-byte signatures passed here.
std::string base64(const unsigned char* bytes, std::size_t size) {
    // Four characters for each started group of three bytes: a 32-byte key gives 4 * 11 = 44
    // characters and a 64-byte signature 4 * 22 = 88.
    std::string encoded(4 * ((size + 2) / 3), '\0');
    // EVP_EncodeBlock also writes a terminating zero after the text. It lands on the string's own
    // terminator, so no extra byte is allotted or trimmed.
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), bytes,
                    static_cast<int>(size));
    return encoded;
}

// The public half as a launcher is built with it.
std::string public_half(EVP_PKEY* key) {
    unsigned char raw[32];
    // Goes in as the room in the buffer and comes out as the bytes written; OpenSSL refuses if the
    // room is less than the 32 bytes of an Ed25519 public key.
    std::size_t length = sizeof raw;
    // The text returned for a failure is not a key, so a test comparing or trusting it fails at
    // that point rather than crashing on a null pointer.
    if (key == nullptr || EVP_PKEY_get_raw_public_key(key, raw, &length) != 1) return "no key";
    return base64(raw, length);
}

// Signs a text with the key pair kept for tests unless told another.
std::string sign_text(const std::string& text, EVP_PKEY* with = nullptr) {
    // Owns the key only when it was loaded here. With a caller's key the holder stays empty,
    // because freeing that key here would leave the caller with a dangling pointer.
    PrivateKey kept = with == nullptr ? test_key() : PrivateKey(nullptr, &EVP_PKEY_free);
    EVP_PKEY* key = with == nullptr ? kept.get() : with;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    unsigned char signature[64];
    std::size_t length = sizeof signature;
    // Ed25519 does its own hashing, so the digest argument must be null, and it signs the whole
    // text in one EVP_DigestSign call; the update and final steps used with other algorithms are
    // not available for it.
    if (key == nullptr || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) != 1 ||
        EVP_DigestSign(context.get(), signature, &length,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1)
        return "signing failed";
    return base64(signature, length);
}

// Signs as the release tool does.
std::string sign(const Manifest& manifest, const PlatformBuild& build, const std::string& platform,
                 EVP_PKEY* with = nullptr) {
    // The text comes back empty when a value cannot be put into it. The placeholder then takes the
    // signature's place, so a test that expected a valid release fails in verification. The build
    // is passed apart from the manifest because some tests sign a changed copy of it.
    const auto text = canonical_release_text(manifest, build, platform);
    return text ? sign_text(*text, with) : "unsignable";
}

// Call it after the last edit to a signed field, since a later change breaks the signature. The
// manifest must have a mac build; its old signature, if any, is simply replaced, as the signature
// is not part of the text it signs.
void sign_mac(Manifest& manifest, EVP_PKEY* with = nullptr) {
    manifest.client.mac->signature = sign(manifest, *manifest.client.mac, "mac", with);
}

// Folds success and failure into one string, so a table row can state either outcome as plain text
// and a failed comparison prints the actual error.
std::string display(const Status& status) {
    return status.ok() ? "ok" : status.error().display();
}

// The vectors pin three things in turn: the exact text, the signature the manifest carries, and
// the verdict. If the launcher's text changes by one character, the text comparison shows where,
// while the verdict alone would just say mismatch.
TEST(ReleaseSignature, agrees_with_the_release_tool_on_the_fixed_vectors) {
    const JsonValue all = vectors();
    // Guards the loop below: with an emptied list it would run zero times and the test would pass
    // without checking anything.
    ASSERT_GE(all["cases"].size(), 4U);
    for (const auto& vector : all["cases"]) {
        SCOPED_TRACE(vector["name"].get<std::string>());
        auto manifest = decode_manifest(vector["manifest"]);
        ASSERT_TRUE(manifest.ok()) << manifest.error();
        const std::string platform = vector["platform"].get<std::string>();
        // The build is picked by the vector's own platform, and the same platform goes into the
        // signed text, so vectors for different platforms run through one loop.
        auto build = select_build(*manifest, platform);
        ASSERT_TRUE(build.ok());
        // The function gives an optional, and an empty one never equals a string, so a release
        // that cannot be written as text fails here too.
        EXPECT_EQ(canonical_release_text(*manifest, *build, platform),
                  vector["canonicalText"].get<std::string>());
        EXPECT_EQ(build->signature, vector["signature"].get<std::string>());
        EXPECT_EQ(display(verify_release(all["publicKey"].get<std::string>(), *manifest, *build,
                                         platform)),
                  "ok");
    }
}

// Takes one valid release, changes one thing per row and states whether the signature still holds.
// A new manifest field needs a row here: a mismatch if the launcher acts on it, "ok" if it may
// change after signing.
TEST(ReleaseSignature, binds_every_field_the_launcher_takes_and_nothing_else) {
    const JsonValue all = vectors();
    const std::string key = all["publicKey"].get<std::string>();
    Manifest signed_manifest;
    // Looks for a mac vector with a file list, since some rows reach into b.files and would
    // dereference an empty optional without one. If several match, the last is used.
    for (const auto& vector : all["cases"]) {
        if (vector["platform"] == "mac" && vector["manifest"]["client"]["mac"].contains("files"))
            signed_manifest = *decode_manifest(vector["manifest"]);
    }
    ASSERT_TRUE(signed_manifest.client.mac && signed_manifest.client.mac->files)
        << "a mac vector with a file list";
    const std::string mismatch = "integrity: release signature does not match";
    struct Case {
        const char* what;
        // Gets the manifest and the build separately; a build field has to be changed through the
        // second argument, as that is what the rows expect to be checked.
        std::function<void(Manifest&, PlatformBuild&)> edit;
        std::string outcome;
        // Defaults to the platform the release was signed for; one row overrides it to show that a
        // valid signature for mac does not pass for win64.
        const char* platform = "mac";
    };
    // Changes the last character so that the result always differs but keeps its length: "0.3.1"
    // becomes "0.3.2", and a text ending in any other character ends in 1. A digest stays valid
    // hex, so the signature is what refuses it. The text must not be empty.
    auto flip = [](std::string& text) { text.back() = text.back() == '1' ? '2' : '1'; };
    // XOR with 1 gives a different number without overflow, 7777 becoming 7776. The line break in
    // the server name would add a second server.host line to a text made of lines, so such a value
    // must not verify. The "wrong length" row drops four of the 88 characters, which still decode
    // cleanly, but to 61 bytes instead of 64.
    const Case cases[] = {
        {"as signed", [](Manifest&, PlatformBuild&) {}, "ok"},
        {"project", [&](Manifest& m, PlatformBuild&) { flip(m.project); }, mismatch},
        {"channel", [&](Manifest& m, PlatformBuild&) { flip(m.channel); }, mismatch},
        {"latestVersion", [&](Manifest& m, PlatformBuild&) { flip(m.latest_version); }, mismatch},
        {"buildId", [&](Manifest& m, PlatformBuild&) { flip(m.build_id); }, mismatch},
        {"sha256", [&](Manifest&, PlatformBuild& b) { flip(b.sha256); }, mismatch},
        {"sizeBytes", [](Manifest&, PlatformBuild& b) { b.size_bytes ^= 1; }, mismatch},
        {"executable", [&](Manifest&, PlatformBuild& b) { flip(b.executable); }, mismatch},
        {"server.name", [&](Manifest& m, PlatformBuild&) { flip(m.server.name); }, mismatch},
        {"server.host", [&](Manifest& m, PlatformBuild&) { flip(m.server.host); }, mismatch},
        {"server.port", [](Manifest& m, PlatformBuild&) { m.server.port ^= 1; }, mismatch},
        {"files.sha256", [&](Manifest&, PlatformBuild& b) { flip(b.files->sha256); }, mismatch},
        {"no file list", [](Manifest&, PlatformBuild& b) { b.files.reset(); }, mismatch},
        {"another platform's build", [](Manifest&, PlatformBuild&) {}, mismatch, "win64"},
        {"a value that cannot be signed",
         [](Manifest& m, PlatformBuild&) { m.server.name += "\nserver.host=evil"; }, mismatch},
        {"bad base64", [](Manifest&, PlatformBuild& b) { b.signature = "not*base64!"; }, mismatch},
        {"wrong length", [](Manifest&, PlatformBuild& b) { b.signature = b.signature->substr(4); },
         mismatch},
        {"missing", [](Manifest&, PlatformBuild& b) { b.signature.reset(); },
         "integrity: release signature missing"},
        // Not signed: a studio may move builds between hosts and edit its links.
        {"downloadUrl", [](Manifest&, PlatformBuild& b) { b.download_url = "https://elsewhere/t"; },
         "ok"},
        // The date orders releases and the list's size bounds its download: both are signed.
        {"releasedAt", [](Manifest& m, PlatformBuild&) { m.released_at = "2027-01-01T00:00:00Z"; },
         mismatch},
        {"releasedAt missing", [](Manifest& m, PlatformBuild&) { m.released_at.reset(); },
         mismatch},
        {"releasedAt no date", [](Manifest& m, PlatformBuild&) { m.released_at = "soon"; },
         mismatch},
        {"file list size", [](Manifest&, PlatformBuild& b) { b.files->size_bytes += 1; }, mismatch},
        {"links",
         [](Manifest& m, PlatformBuild&) {
             // One link is replaced and another removed, so neither the value nor the presence of
             // a link may count towards the signature.
             m.patch_notes_url = "https://example.com/other";
             m.feedback_url.reset();
         },
         "ok"},
        {"file list address",
         [](Manifest&, PlatformBuild& b) { b.files->url = "https://elsewhere/files.json"; }, "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh copies per row keep an edit from leaking into the next one, which would make later
        // mismatches meaningless.
        Manifest manifest = signed_manifest;
        // The row edits this copy while manifest.client.mac keeps its signed values. A mismatch on
        // a build field therefore shows that verify_release() checks the build it was handed, not
        // the manifest's own entry.
        PlatformBuild build = *manifest.client.mac;
        c.edit(manifest, build);
        EXPECT_EQ(display(verify_release(key, manifest, build, c.platform)), c.outcome);
    }
    // A launcher built without a key checks nothing, as before signatures existed.
    PlatformBuild unsigned_build = *signed_manifest.client.mac;
    unsigned_build.signature.reset();
    EXPECT_EQ(display(verify_release("", signed_manifest, unsigned_build, "mac")), "ok");
}

TEST(ReleaseSignature, a_manifest_whose_signature_is_no_text_is_not_read) {
    // Copies the manifest out of the parsed vectors, which are a temporary and gone after this
    // statement.
    JsonValue manifest = vectors()["cases"][0]["manifest"];
    // A signature of the wrong type has to fail decoding outright. Were it dropped instead, the
    // release would pass for an unsigned one and the cause would be lost.
    manifest["client"]["mac"]["signature"] = 42;
    EXPECT_EQ(decode_manifest(manifest).error(), "invalid type: integer `42`, expected a string");
}

// A studio keeps a spare key offline: a launcher built with both installs what either signed,
// and the launcher it ships after losing the first key trusts the spare alone.
TEST(ReleaseSignature, either_of_the_two_keys_verifies_and_a_dropped_key_no_longer_does) {
    const PrivateKey first = test_key();
    const PrivateKey spare = new_key();
    const PrivateKey stranger = new_key();
    // Stops before any row runs: a null signer means "unsigned" in the table below, so a key that
    // failed to generate would silently turn its rows into another case.
    ASSERT_TRUE(first && spare && stranger);
    const std::string first_public = public_half(first.get());
    const std::string spare_public = public_half(spare.get());
    // Checks the fixture itself. If the PEM and the vectors had drifted apart, rows signed with
    // the first key would still verify here but the tests that use public_key() would not.
    ASSERT_EQ(first_public, public_key());
    // The first vector has to carry a mac build, as each row below copies it. Its own signature
    // does not matter here, since a row replaces or removes it.
    Manifest manifest = *decode_manifest(vectors()["cases"][0]["manifest"]);
    const std::string mismatch = "integrity: release signature does not match";
    struct Case {
        const char* what;
        ReleaseKeys keys;
        // Borrowed from the holders above, which therefore have to outlive the table.
        EVP_PKEY* signer;  // null: unsigned
        std::string outcome;
    };
    // The rows with one key are the same releases seen by a launcher that trusts less: the spare's
    // signature passes with both keys and fails with the first alone, and the first key's
    // signature fails once just the spare is trusted.
    const Case cases[] = {
        {"both keys, signed with the first", {first_public, spare_public}, first.get(), "ok"},
        {"both keys, signed with the spare", {first_public, spare_public}, spare.get(), "ok"},
        {"both keys, signed with neither", {first_public, spare_public}, stranger.get(), mismatch},
        {"both keys, unsigned",
         {first_public, spare_public},
         nullptr,
         "integrity: release signature missing"},
        {"the first key alone, signed with the spare", {first_public, ""}, spare.get(), mismatch},
        {"the spare alone, after the first leaked", {spare_public, ""}, first.get(), mismatch},
        {"the spare alone, signed with it", {spare_public, ""}, spare.get(), "ok"},
        {"no key at all", {"", ""}, stranger.get(), "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PlatformBuild build = *manifest.client.mac;
        if (c.signer == nullptr) {
            build.signature.reset();
        } else {
            // Signs the copy while it still holds the vector's signature; that is harmless because
            // the signature is not in the signed text.
            build.signature = sign(manifest, build, "mac", c.signer);
        }
        EXPECT_EQ(display(verify_release(c.keys, manifest, build, "mac")), c.outcome);
    }
}

// Every refusal comes before the host is asked for anything and leaves the signed install in
// place; what the launcher later starts comes from that install's record alone.
TEST(SignedInstall, refuses_unsigned_or_altered_releases_before_any_request) {
    Settings settings = Settings::from_build();
    // The key has to be set before TestApp is built from these settings.
    settings.release_public_key = public_key();
    TestApp app(settings);
    test::TempDir work;
    test::ScopedEnv path("PATH", test::path_with(TORVA_BIN_DIR));
    ServedBuild first(test::make_game_zip(work.path(), "first"), "0.3.1", "first");
    // Signing comes after ServedBuild has filled in the manifest, because the archive's digest and
    // size are part of the signed text.
    sign_mac(first.manifest);
    auto installed = download_and_install(app.context, first.manifest, "u");
    ASSERT_TRUE(installed.ok()) << installed.error().display();

    ServedBuild second(test::make_game_zip(work.path(), "second"), "0.4.0", "second");
    // The edits run after signing, so each starts from a valid release. The forged signature in
    // the last row is 86 letters and two padding signs, 88 characters that decode to 64 bytes: it
    // has the right length, and only the check against the key can refuse it.
    const std::pair<const char*, std::function<void(Manifest&)>> attempts[] = {
        {"unsigned", [](Manifest& m) { m.client.mac->signature.reset(); }},
        {"another server after signing", [](Manifest& m) { m.server.host = "evil.example"; }},
        {"another program after signing",
         [](Manifest& m) { m.client.mac->executable = "Other.app"; }},
        {"signed by someone else",
         [](Manifest& m) { m.client.mac->signature = std::string(86, 'A') + "=="; }},
    };
    for (const auto& [what, alter] : attempts) {
        SCOPED_TRACE(what);
        // A copy, so that second.manifest stays unaltered for the proper install at the end.
        Manifest manifest = second.manifest;
        sign_mac(manifest);
        alter(manifest);
        auto result = download_and_install(app.context, manifest, "u");
        ASSERT_FALSE(result.ok());
        // Compares the kind and not the message, since a missing signature and a wrong one are
        // worded differently.
        EXPECT_EQ(result.error().kind(), ErrorKind::integrity) << result.error().display();
    }
    // One check after the loop covers the four attempts, as they share this server and its list of
    // requests. It has to come before the install below, which does fetch from it.
    EXPECT_TRUE(second.server.requests().empty()) << "the host was asked for the build";
    auto state = read_install_state(app.context);
    // Two separate questions: whether the record could be read, and whether there is one.
    ASSERT_TRUE(state.ok() && state->has_value());
    EXPECT_EQ((*state)->installed_build_id, "first");
    EXPECT_EQ((*state)->server, first.manifest.server);
    EXPECT_TRUE(fs::exists((*state)->install_path / "Torva.app/Contents/MacOS/Torva"));

    // The same build with an intact signature installs, so the refusals above were due to the
    // alterations and left nothing behind that blocks a later install.
    sign_mac(second.manifest);
    auto updated = download_and_install(app.context, second.manifest, "u");
    ASSERT_TRUE(updated.ok()) << updated.error().display();
    EXPECT_EQ(updated->installed_build_id, "second");
}

// The launcher's spare key comes from its settings, as the build wrote them, all the way to the
// install: a release signed with the spare alone installs; one signed by a stranger does not.
TEST(SignedInstall, installs_a_release_signed_with_the_spare_key) {
    const PrivateKey spare = new_key();
    const PrivateKey stranger = new_key();
    ASSERT_TRUE(spare && stranger);
    Settings settings = Settings::from_build();
    settings.release_public_key = public_key();
    settings.release_spare_public_key = public_half(spare.get());
    TestApp app(settings);
    test::TempDir work;
    test::ScopedEnv path("PATH", test::path_with(TORVA_BIN_DIR));
    ServedBuild build(test::make_game_zip(work.path(), "spare"), "0.3.1", "spare");
    // The stranger's signature is well formed and covers exactly this manifest, so nothing but the
    // choice of key can refuse it. Signing again below changes the signature alone.
    sign_mac(build.manifest, stranger.get());
    auto refused = download_and_install(app.context, build.manifest, "u");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().display(), "integrity: release signature does not match");
    // Must be checked before the second install, which fetches from this same server.
    EXPECT_TRUE(build.server.requests().empty()) << "the host was asked for the build";

    sign_mac(build.manifest, spare.get());
    auto installed = download_and_install(app.context, build.manifest, "u");
    ASSERT_TRUE(installed.ok()) << installed.error().display();
    EXPECT_EQ(installed->installed_build_id, "spare");
}

// Someone without the key can still serve any manifest the studio ever signed. Once a release is
// installed, only a later one of the same project and channel replaces it; each refusal comes
// before the host is asked for anything and leaves the install as it was.
TEST(SignedInstall, refuses_a_replayed_older_or_foreign_release_and_takes_a_newer_or_resigned_one) {
    Settings settings = Settings::from_build();
    settings.release_public_key = public_key();
    TestApp app(settings);
    test::TempDir work;
    test::ScopedEnv path("PATH", test::path_with(TORVA_BIN_DIR));
    ServedBuild installed(test::make_game_zip(work.path(), "installed"), "0.4.0", "b-40");
    // The date is part of the signed text, so it is set before signing. It is also what later
    // releases are measured against.
    installed.manifest.released_at = "2026-12-10T00:00:00Z";
    sign_mac(installed.manifest);
    ASSERT_TRUE(download_and_install(app.context, installed.manifest, "u").ok());

    ServedBuild other(test::make_game_zip(work.path(), "other"), "0.3.1", "b-31");
    // The signed text the launcher took before dates were signed.
    const auto v1_signature = [](const Manifest& m) {
        // Builds today's text first and then cuts it back, so the old form follows the other
        // fields without a second list of them here.
        std::string text = *canonical_release_text(m, *m.client.mac, "mac");
        // Replaces the first line, which names the version of the format.
        text.replace(0, text.find('\n'), "torva-release-signature-v1");
        for (const char* line : {"releasedAt=", "files.sizeBytes="}) {
            // Finds the line break before the field, so that a match inside another value is not
            // taken for the line. Both lines have to be in the text, as the result is used without
            // a check.
            const auto at = text.find(std::string("\n") + line);
            // Removes the line with its closing break and keeps the one before it. In
            // "a\nreleasedAt=x\nb" the break is at 1 and the next at 14, so 13 characters go from
            // position 2 and "a\nb" remains.
            text.erase(at + 1, text.find('\n', at + 1) - at);
        }
        // Signed with the key the launcher trusts, so the refusal further down is about the form
        // of the text and not about who signed it.
        return sign_text(text);
    };
    struct Replay {
        const char* what;
        std::function<void(Manifest&)> edit;
        std::string refusal;
    };
    // The date in the second row is nine in the morning at +09:00, which is midnight UTC and so
    // the same instant as the installed release. Comparing the dates as text would take it for a
    // later one.
    const Replay replays[] = {
        {"an older release", [](Manifest& m) { m.released_at = "2026-12-01T00:00:00Z"; },
         "integrity: release 0.3.1 is older than the installed 0.4.0"},
        {"another build of the same date",
         [](Manifest& m) { m.released_at = "2026-12-10T09:00:00+09:00"; },
         "integrity: release 0.3.1 is no newer than the installed 0.4.0"},
        {"another channel", [](Manifest& m) { m.channel = "internal-qa"; },
         "integrity: release 0.3.1 is for channel internal-qa, not the installed dev"},
        {"another project", [](Manifest& m) { m.project = "other"; },
         "integrity: release 0.3.1 is for project other, not the installed torva"},
    };
    for (const auto& replay : replays) {
        SCOPED_TRACE(replay.what);
        Manifest manifest = other.manifest;
        // Dated ten days after the installed release unless the row sets another date, so in the
        // channel and project rows age cannot be the reason for the refusal.
        manifest.released_at = "2026-12-20T00:00:00Z";
        replay.edit(manifest);
        // Signed after the edit, unlike in the alteration test above: these signatures are valid,
        // and the refusal has to come from comparing the release with the install record.
        sign_mac(manifest);
        auto result = download_and_install(app.context, manifest, "u");
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().display(), replay.refusal);
    }
    {
        SCOPED_TRACE("signed as before dates were");
        Manifest manifest = other.manifest;
        manifest.released_at = "2026-12-20T00:00:00Z";
        manifest.client.mac->signature = v1_signature(manifest);
        auto result = download_and_install(app.context, manifest, "u");
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().display(), "integrity: release signature does not match");
    }
    // Covers the four replays and the old signature at once. It has to stand before the rollback
    // below, which downloads from this server.
    EXPECT_TRUE(other.server.requests().empty()) << "the host was asked for a refused build";
    auto kept = read_install_state(app.context);
    ASSERT_TRUE(kept.ok() && kept->has_value());
    EXPECT_EQ((*kept)->installed_build_id, "b-40");
    EXPECT_EQ((*kept)->released_at, "2026-12-10T00:00:00Z");

    // The installed build again, as a repair takes it, with its own date.
    ASSERT_TRUE(download_and_install(app.context, installed.manifest, "u").ok());

    ServedBuild newer(test::make_game_zip(work.path(), "newer"), "0.4.1", "b-41");
    // One day after the installed release, which is enough to replace it.
    newer.manifest.released_at = "2026-12-11T00:00:00Z";
    sign_mac(newer.manifest);
    auto updated = download_and_install(app.context, newer.manifest, "u");
    ASSERT_TRUE(updated.ok()) << updated.error().display();
    // The record takes over the new date, so the next release is measured against this one and no
    // longer against the first.
    EXPECT_EQ(updated->released_at, "2026-12-11T00:00:00Z");

    // A studio that rolls back signs the old build anew, dated after the one it replaces.
    other.manifest.released_at = "2026-12-12T00:00:00Z";
    sign_mac(other.manifest);
    auto rolled_back = download_and_install(app.context, other.manifest, "u");
    ASSERT_TRUE(rolled_back.ok()) << rolled_back.error().display();
    // The version went down from 0.4.1 and the release was still taken: the signed date decides
    // the order, not the version number.
    EXPECT_EQ(rolled_back->installed_version, "0.3.1");
    EXPECT_EQ(rolled_back->project, "torva");
}

// The page offers Play while the build id it fetched is the recorded one, so a manifest changed
// on its host after the install (another server, same build) must not reach the game: the
// launch takes the program and the server from the record, which only a verified release wrote.
TEST(SignedInstall, a_manifest_changed_after_the_install_changes_nothing_at_launch) {
    test::FixedReplyService tickets("/auth/ticket", 200, R"({"ticket":"t-1"})");
    Settings settings = tickets.settings();
    settings.release_public_key = public_key();
    TestApp app(settings);
    test::TempDir work;
    test::ScopedEnv path("PATH", test::path_with(TORVA_BIN_DIR));
    const fs::path report = work / "argument";
    test::ScopedEnv report_env("GAME_REPORT", report.string());
    ServedBuild build(
        test::make_zip(work.path(), {{"Torva.app/Contents/MacOS/Torva",
                                      "#!/bin/sh\necho \"$1\" > \"$GAME_REPORT\"\n"}}),
        "0.3.1", "b1");
    sign_mac(build.manifest);
    auto installed = download_and_install(app.context, build.manifest, "u");
    ASSERT_TRUE(installed.ok()) << installed.error().display();

    Manifest changed = build.manifest;
    // Set after signing and with the build id unchanged, so the manifest still names the installed
    // build while pointing to another server.
    changed.server = ServerInfo{"Elsewhere", "elsewhere.example", 4444};
    EXPECT_EQ(download_and_install(app.context, changed, "u").error().display(),
              "integrity: release signature does not match");

    SessionSlot slot;
    *slot.lock().value() = AuthSession{"sess-1", "Alice"};
    GameWatch games(app.context.events);
    auto launched = launch_game(app.context, slot, games);
    ASSERT_TRUE(launched.ok()) << launched.error().display();
    // The address from the manifest that was installed, not elsewhere.example:4444; the line break
    // is added by echo.
    EXPECT_EQ(test::read_file(report), "127.0.0.1:7777\n");
}

}  // namespace
}  // namespace torva
