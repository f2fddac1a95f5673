/*
 * Makes game releases for tests out of plain file contents: real zips packed by the zip tool, file
 * lists written by the node release tool, and manifests whose digests and sizes are computed from
 * those same bytes. ListedBuild chains the steps: it packs a zip, lists it, serves both and points
 * a manifest at them. The helpers that run a tool keep scratch files under fixed names in the
 * caller's work folder, so calls running at the same time need separate folders. A tool that exits
 * non-zero becomes a runtime_error carrying its error output.
 */
#include "support/game_builds.hpp"

#include <atomic>
#include <chrono>
#include <stdexcept>

#include "install/installed/rfc3339.hpp"
#include "install/sha256.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace torva::test {

namespace fs = std::filesystem;

// Lays the entries out as a real tree, then zips that. Folder modes are set last, because a folder
// made read-only earlier could refuse the files and links still to go into it.
std::string make_zip(const fs::path& work, const std::map<std::string, std::string>& files,
                     Compression compression, const ZipExtras& extras) {
    const fs::path tree = work / "zip-tree";
    // A call whose zip run failed leaves its tree behind, and leftovers would be listed as entries
    // of this archive.
    fs::remove_all(tree);
    for (const auto& [name, content] : files) {
        write_file(tree / name, content);
        // A script is a program: it goes into the zip as one, as a build's would.
        if (content.rfind("#!", 0) == 0 || extras.programs.contains(name))
            fs::permissions(tree / name,
                            fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                            fs::perm_options::add);
    }
    for (const auto& [name, target] : extras.links) {
        // A link may be the only entry in its folder, and create_symlink makes no folders.
        fs::create_directories((tree / name).parent_path());
        fs::create_symlink(target, tree / name);
    }
    // The zip tool stores a folder's mode as it finds it; whoever zips here reads through any.
    for (const auto& [name, mode] : extras.folder_modes)
        fs::permissions(tree / name, static_cast<fs::perms>(mode), fs::perm_options::replace);
    const fs::path out = work / "made.zip";
    // The zip tool adds to an archive that already exists, so an old one would pass on its
    // entries.
    fs::remove(out);
    const std::string level = compression == Compression::stored ? "-0" : "-6";
    // Entries go in in the order of their names, folders before what they hold, so a test knows
    // which entries lie next to which in the archive.
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        std::string name = entry.path().lexically_relative(tree).string();
        // The slash keeps a folder next to its contents: "a.txt", "a/", "a/b" sort in that order,
        // while a bare "a" would have "a.txt" between it and "a/b". is_directory() follows links,
        // so a link to a folder is ruled out separately and keeps its plain name.
        if (entry.is_directory() && !entry.is_symlink()) name += '/';
        names.insert(name);
    }
    std::string listed;
    for (const auto& name : names) listed += name + '\n';
    write_file(work / "zip-names", listed);
    // The paths travel as $1 to $3, so spaces in them are harmless. Both the archive and the name
    // list are opened after the cd, so `work` must be absolute. -y stores links as links instead
    // of what they point to, and -@ reads one name per line.
    auto zipped = run_process({"sh", "-c", "cd \"$1\" && zip -qy " + level + " \"$2\" -@ < \"$3\"",
                               "sh", tree.string(), out.string(), (work / "zip-names").string()});
    fs::remove(work / "zip-names");
    if (zipped.exit_status != 0) throw std::runtime_error("zip failed: " + zipped.err);
    std::string bytes = read_file(out);
    fs::remove_all(tree);
    fs::remove(out);
    return bytes;
}

std::string make_game_zip(const fs::path& work, const std::string& marker) {
    // The marker goes into the script unquoted, so it should be a plain word.
    return make_zip(
        work, {{"Torva.app/Contents/MacOS/Torva", "#!/bin/sh\necho " + marker +
                                                      "\nif [ -n \"$GAME_REPORT\" ]; then echo " +
                                                      marker + " > \"$GAME_REPORT\"; fi\n"}});
}

std::string random_bytes(std::size_t size, std::uint64_t seed) {
    std::string bytes(size, '\0');
    // The shifts below would keep a zero state at zero; seed 0 starts from the first constant,
    // which is not zero. The same seed gives the same bytes on each run.
    std::uint64_t state = 0x9e3779b97f4a7c15ULL ^ (seed * 0xbf58476d1ce4e5b9ULL);
    for (auto& b : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        b = static_cast<char>(state);
    }
    return bytes;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.finish_hex();
}

Manifest game_manifest(const std::string& url, const std::string& sha256, std::uint64_t size,
                       const std::string& version, const std::string& build_id) {
    Manifest m;
    m.project = "torva";
    m.channel = "dev";
    m.latest_version = version;
    // Version "0.3.1" without a build id becomes "b-0.3.1".
    m.build_id = build_id.empty() ? "b-" + version : build_id;
    m.client.mac = PlatformBuild{url, sha256, size, "Torva.app"};
    m.server = ServerInfo{"Seoul", "127.0.0.1", 7777};
    // Each build made is released after the one made before it, as a studio's builds are.
    static std::atomic<int> made{0};
    using namespace std::chrono;
    // The counter is shared by the whole process: the first manifest gets midnight of the base
    // day, the third two seconds past it.
    m.released_at = format_rfc3339(UtcTime(sys_days(year(2026) / December / 1)) + seconds(made++));
    return m;
}

// Members are initialised in the order the struct declares them, and each needs the ones before
// it: the list reads the zip, the server takes the zip, and the manifest needs the server's URL.
ListedBuild::ListedBuild(const fs::path& work, const std::map<std::string, std::string>& files,
                         const ZipExtras& extras, const std::string& version,
                         const std::string& build_id)
    : zip(make_zip(work, files, Compression::deflate, extras)),
      list(release_file_list(work, zip)),
      server(zip),
      manifest(game_manifest(server.url(), sha256_hex(zip), zip.size(), version, build_id)) {
    server.serve("/files.json", list);
    manifest.client.mac->files =
        FileListRef{server.url("/files.json"), sha256_hex(list), list.size()};
}

std::string release_file_list(const fs::path& work, const std::string& zip_bytes) {
    const fs::path zip = work / "listed.zip";
    const fs::path list = work / "listed.files.json";
    write_file(zip, zip_bytes);
    // Under -e, node puts the first extra argument at argv[1], hence slice(1). The result goes to
    // a file, so its exact bytes come back.
    const std::string script =
        "const [tool, zip, out] = process.argv.slice(1);"
        "const { makeFileList, fileListBytes } = await import(tool);"
        "require('node:fs').writeFileSync(out, fileListBytes(await makeFileList(zip)));";
    // CommonJS input provides require but no top-level await, hence the async wrapper. Its catch
    // turns a rejection into exit status 1 with the message on stderr, which is checked below.
    auto made = run_process({"node", "--input-type=commonjs", "-e",
                             "(async () => {" + script +
                                 "})().catch((e) => {"
                                 "console.error(e.message); process.exit(1); })",
                             std::string(TORVA_SOURCE_DIR) + "/tools/release/file-list.mjs",
                             zip.string(), list.string()});
    if (made.exit_status != 0) throw std::runtime_error("the release tool failed: " + made.err);
    std::string bytes = read_file(list);
    fs::remove(zip);
    fs::remove(list);
    return bytes;
}

std::string install_args(const Manifest& m) {
    // The manifest must offer a mac build, as the optional is read unchecked. A build without a
    // file list is written with "files" as null.
    const PlatformBuild& build = *m.client.mac;
    Json manifest = {
        {"project", m.project},
        {"channel", m.channel},
        {"latestVersion", m.latest_version},
        {"buildId", m.build_id},
        {"client",
         {{"mac",
           {{"downloadUrl", build.download_url},
            {"sha256", build.sha256},
            {"sizeBytes", build.size_bytes},
            {"executable", build.executable},
            {"files", build.files ? Json{{"url", build.files->url},
                                         {"sha256", build.files->sha256},
                                         {"sizeBytes", build.files->size_bytes}}
                                  : Json(nullptr)}}}}},
        {"server", {{"name", m.server.name}, {"host", m.server.host}, {"port", m.server.port}}}};
    return dump_json(Json{{"manifest", manifest}, {"manifestUrl", "u"}});
}

}  // namespace torva::test
