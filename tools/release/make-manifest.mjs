#!/usr/bin/env node
// Writes the release manifest the launcher reads, for one build zip: its size and SHA-256 taken
// from the zip itself, the executable found in it the way the launcher will look for it, and
// every field checked against what the launcher accepts, so a release it would refuse is never
// published, and signed with the studio's key when one is given. Beside it goes the build's file
// list, which the manifest names and the signature binds, for launchers that update by fetching
// only what changed. The dev backend builds what it serves through makeRelease as well.
import { createHash } from 'node:crypto';
import { rename, rm, writeFile } from 'node:fs/promises';
import { basename, dirname, join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';

import { buildTree, locateExecutable } from './build-tree.mjs';
import { runCheck } from './check-release.mjs';
import {
  chunkTablesName,
  digestFile,
  FOLDER_OWNER_BITS,
  fileListBytes,
  fileListName,
  listBuild,
} from './file-list.mjs';
import { downloadUrlProblem, manifestProblems, PLATFORM_KEYS } from './manifest-rules.mjs';
import { packFolder } from './pack-folder.mjs';
import { ReleaseError, UsageError } from './release-error.mjs';
import {
  publicKeyBase64,
  readSigningKey,
  signingKeyFrom,
  signingProblems,
  signRelease,
} from './release-signature.mjs';
import { HOST_UNIX, readZipDirectory } from './zip-directory.mjs';

export { buildTree, locateExecutable } from './build-tree.mjs';
export {
  chunkTablesName,
  digestFile,
  fileListBytes,
  fileListName,
  listBuild,
  makeFileList,
} from './file-list.mjs';
export { packFolder } from './pack-folder.mjs';
export { fileNameProblems, manifestProblems, NAME_MAX, PLATFORM_KEYS } from './manifest-rules.mjs';
export { ReleaseError, UsageError } from './release-error.mjs';
export {
  canonicalReleaseText,
  publicKeyBase64,
  readSigningKey,
  signingProblems,
  signRelease,
  verifyRelease,
} from './release-signature.mjs';
export { openZip, readZipDirectory } from './zip-directory.mjs';

const USAGE = `make-manifest — write the release manifest the launcher reads, for one build zip

Usage:
  node tools/release/make-manifest.mjs --zip FILE [--folder DIR]
      --project NAME --channel NAME --latestVersion VERSION --buildId ID
      (--downloadUrl URL | --baseUrl URL) --executable NAME
      --server.name NAME --server.host HOST --server.port PORT
      [--platform mac|win64] [--releasedAt RFC3339] [--patchNotesUrl URL]
      [--feedbackUrl URL] [--knownIssuesUrl URL] [--sign-key FILE] [--out FILE]
      [--files-out FILE] [--filesUrl URL | --no-files]
      [--chunks-out FILE] [--chunksUrl URL]
  node tools/release/make-manifest.mjs --print-public-key --sign-key FILE
  node tools/release/make-manifest.mjs --check MANIFEST_URL [--public-key KEY]
      [--platform mac|win64] [--full]

The options are named after the manifest's own fields. client.<platform>.sizeBytes and
client.<platform>.sha256 are computed from the zip; the other platform's entry is null.
--platform defaults to mac. --baseUrl makes the download URL "<baseUrl>/<zip file name>".
The manifest goes to standard output, or replaces FILE with --out.

The build's file list (each entry's path, kind, mode, size and SHA-256, and where its compressed
bytes lie in the zip) is written too, before the manifest, for launchers that update by fetching
only the entries that changed. It goes to --files-out FILE, by default "<zip name>.files.json"
(torva_1.2.0_mac.zip gives torva_1.2.0_mac.files.json) beside --out, or beside the zip without
--out. client.<platform>.files names it: its URL (--filesUrl, by default the list's file name
under --baseUrl, else in the download URL's folder) and the SHA-256 and size of the bytes
written. --no-files leaves the list out: launchers then always download the whole zip.

--folder DIR packs the build folder DIR into the zip FILE first (replacing it; DIR's entries at
the zip's root, e.g. Torva.app/...), on every core, the same folder always giving the same bytes:
entries in a fixed order, fixed times, Unix modes, folders and links as entries, zip64 where
needed. Files under 4 MiB are deflated (stored when that does not shrink them). Files of 4 MiB
or more are cut into content-defined chunks (64 KiB to 1 MiB, 256 KiB on average, cut where the
content says, so an edit moves only the cuts near it), stored when deflate saves less than 3 %,
else deflated with a full flush at every cut: each chunk's compressed bytes then inflate alone,
and a launcher updating from an older build fetches only the chunks that changed.
Every chunked file's entry in the list says where its chunk table lies in the companion file:
the tables of all chunked files (each chunk's length, compressed length and SHA-256, 40 bytes),
written to --chunks-out FILE, by default "<zip name>.chunks" (torva_1.2.0_mac.chunks) beside the
list; the list names its URL (--chunksUrl, by default its file name under --baseUrl, else in the
download URL's folder), SHA-256 and size. A zip made elsewhere gets its stored entries of 4 MiB
or more cut the same way; its deflated ones stay whole, and standard error says so for each,
with the compressed bytes an update changing it would fetch. Without chunked files there is no
companion and the list is as before.
Upload in this order: the zip, the companion, the list, then the manifest (each is written in
that order too), so that whatever a launcher finds named is already there.

--sign-key FILE signs the release: client.<platform>.signature becomes the base64 Ed25519
signature, made with the private key in FILE (PKCS#8 PEM, as "openssl genpkey -algorithm ed25519"
writes it; readable by its owner only), over the project, channel, version, build id, releasedAt,
platform, the build's sha256, size and executable, the server, and the file list's sha256 and
size. A signed release is always dated: without --releasedAt it is dated now. A launcher built
with a release key installs only releases signed with it, and once one is installed only a later
one of the same project and channel: to roll back, sign the old build again (it gets a new date).
Without --sign-key the manifest is written unsigned and standard error says so. --print-public-key prints the key's public half
in base64 (the launcher's TORVA_RELEASE_PUBLIC_KEY) and writes no manifest.

Checked before anything is written:
  - the zip's central directory (zip64 too): entries the unpacker would refuse (absolute paths,
    '..', links pointing out of the build, encrypted entries); for the file list also two
    entries for one path, names that are not UTF-8, compression other than stored or deflate,
    and content that disagrees with its size or CRC-32;
  - the executable, a name or relative path inside the build (not absolute, no "..", no empty
    part, no backslash), found as the launcher finds it: at that path in the build, else any entry
    of that name; an X.app bundle must hold Contents/MacOS/X or a single file there; on mac the
    program must carry an execute permission;
  - server.host a host name, an IPv4 address or a bracketed IPv6 address (it starts the game's
    argument "host:port", so nothing that could read as an option);
  - latestVersion and project must name the download archive "<project>_<version>_<platform>.zip"
    (at most 255 bytes, no "/" or NUL; the version not ".", ".." or ".staging");
  - every required field present and non-empty, server.port within 1-65535, URLs absolute
    (downloads over http or https; links also mailto or tel), releasedAt an RFC 3339 date-time;
  - when signing, no signed value holding a line break or NUL.
  - with --folder, every chunk of the packed zip inflating alone to the bytes its table names.
With --folder the zip is packed once the fields that need no zip are found sound, and the rest is
checked on it: a release refused then leaves the zip, and nothing else, written.
A folder the zip stores without its owner's read, write and search (0555, or 0) is published,
signed when asked, with a warning on standard error: launchers that keep stored modes cannot
remove that build.

--check MANIFEST_URL checks a published release as a player's launcher meets it, and writes
nothing. It fetches the manifest (http or https) as the launcher's page does, from the origin
torva://localhost (the host must allow it: Access-Control-Allow-Origin * or that origin), and
checks its fields; with --public-key KEY (base64, as the launcher's TORVA_RELEASE_PUBLIC_KEY) it
verifies the signature, and without it says whether the release is signed (an unsigned release
is reported, not counted as a problem: whether a launcher takes it depends on the key it was
built with). It fetches the file list and checks it against the manifest's size and SHA-256, and
the list's chunk tables against their digests and rules (one of them also asked for by range, as
an update asks for the changed files' tables); then asks the zip's host for a few ranges as an
update does (the first bytes, then with If-Range one chunk of a chunked file and one file's
data, inflated and hashed), and reports whether the host answers 206 with the asked
Content-Range and names the zip by a strong ETag (a weak one or none is not enough; by a
Last-Modified date alone the launcher pins that date). --full downloads the whole zip and checks
its size and SHA-256 too. One line per check on standard output ("ok", "problem" and what a
player pays, or "note"), then the verdict. Exit status 0 when a player's launcher would install
the release and update it by range, 1 when it would not install it, would download the whole zip
for every update, or would go without its chunk tables, 2 bad usage.

Exit status: 0 written, 1 refused (every reason on standard error), 2 bad usage.
`;

const OPTIONS = {
  zip: { type: 'string' },
  project: { type: 'string' },
  channel: { type: 'string' },
  latestVersion: { type: 'string' },
  buildId: { type: 'string' },
  platform: { type: 'string', default: 'mac' },
  downloadUrl: { type: 'string' },
  baseUrl: { type: 'string' },
  executable: { type: 'string' },
  'server.name': { type: 'string' },
  'server.host': { type: 'string' },
  'server.port': { type: 'string' },
  releasedAt: { type: 'string' },
  patchNotesUrl: { type: 'string' },
  feedbackUrl: { type: 'string' },
  knownIssuesUrl: { type: 'string' },
  'sign-key': { type: 'string' },
  'print-public-key': { type: 'boolean' },
  out: { type: 'string' },
  'files-out': { type: 'string' },
  filesUrl: { type: 'string' },
  'no-files': { type: 'boolean' },
  folder: { type: 'string' },
  'chunks-out': { type: 'string' },
  chunksUrl: { type: 'string' },
  check: { type: 'string' },
  'public-key': { type: 'string' },
  full: { type: 'boolean' },
  help: { type: 'boolean', short: 'h' },
};

const MISSING_ZIP = 'zip is missing: the build zip to publish';

// What --check takes besides the manifest's URL.
const CHECK_OPTIONS = new Set(['check', 'public-key', 'full', 'platform', 'help']);

function underBase(baseUrl, fileName) {
  const base = baseUrl.endsWith('/') ? baseUrl : `${baseUrl}/`;
  try {
    return new URL(encodeURIComponent(fileName), base).href;
  } catch {
    return base + encodeURIComponent(fileName);
  }
}

// The given download URL, or the zip's own file name under the base URL.
function downloadUrlFor(release) {
  if (release.baseUrl === undefined) return release.downloadUrl;
  return underBase(release.baseUrl, basename(release.zip));
}

// The given list URL, or the list's file name under the base URL, else in the download URL's
// folder: the list is published beside the zip. Undefined when there is no download URL to go
// by, which is refused on its own.
function filesUrlFor(release) {
  if (release.filesUrl !== undefined) return release.filesUrl;
  return besideDownload(release, release.filesName ?? fileListName(release.zip ?? ''));
}

// The chunk tables' URL: given, or derived as the list's is.
function chunksUrlFor(release) {
  if (release.chunksUrl !== undefined) return release.chunksUrl;
  return besideDownload(release, release.chunksName ?? chunkTablesName(release.zip ?? ''));
}

function besideDownload(release, name) {
  if (release.baseUrl !== undefined) return underBase(release.baseUrl, name);
  try {
    return new URL(encodeURIComponent(name), release.downloadUrl).href;
  } catch {
    return undefined;
  }
}

function compose(release, platform, zip, files) {
  const build = {
    downloadUrl: downloadUrlFor(release),
    sha256: zip.sha256,
    sizeBytes: zip.sizeBytes,
    executable: release.executable,
  };
  if (files) build.files = files;
  const client = Object.fromEntries(PLATFORM_KEYS.map((key) => [key, null]));
  client[platform] = build;
  const manifest = {
    project: release.project,
    channel: release.channel,
    latestVersion: release.latestVersion,
    buildId: release.buildId,
    releasedAt: release.releasedAt,
    client,
    server: { name: release.server?.name, host: release.server?.host, port: release.server?.port },
    patchNotesUrl: release.patchNotesUrl,
    feedbackUrl: release.feedbackUrl,
    knownIssuesUrl: release.knownIssuesUrl,
  };
  for (const optional of ['releasedAt', 'patchNotesUrl', 'feedbackUrl', 'knownIssuesUrl']) {
    if (manifest[optional] === undefined) delete manifest[optional];
  }
  return manifest;
}

// Folders the zip stores without their owner's read, write and search (0555, or 0 from tools
// that store no mode). The launcher adds those bits as it unpacks, but a launcher from before it
// did could never remove such a build again, nor an unpacker that keeps the stored modes.
function closedFolderWarnings(entries) {
  const warnings = [];
  for (const entry of entries) {
    if (entry.kind !== 'dir' || entry.host !== HOST_UNIX) continue;
    const mode = (entry.externalAttributes >>> 16) & 0o7777;
    if ((mode & FOLDER_OWNER_BITS) === FOLDER_OWNER_BITS) continue;
    const octal = mode.toString(8).padStart(4, '0');
    warnings.push(
      `the folder ${entry.name} is stored with mode ${octal}, without its owner's read, write and search: launchers that keep stored modes cannot remove it`,
    );
  }
  return warnings;
}

// What the zip's central directory says of the build: the entries the unpacker would refuse,
// where the launcher would find the executable (`located`) and the program it would start there
// (`program`), both relative to the version folder, and what is accepted yet worth fixing in
// the build (`warnings`).
export async function inspectBuildZip(zipPath, executable, platform = 'mac') {
  const { entries } = await readZipDirectory(zipPath);
  const { root, problems } = buildTree(entries);
  const warnings = closedFolderWarnings(entries);
  if (typeof executable !== 'string' || executable === '') return { problems, warnings };
  const found = locateExecutable(root, executable, platform);
  if (found.problem) return { problems: [...problems, found.problem], warnings };
  return { problems, warnings, located: found.located, program: found.program };
}

// Where the list's chunk tables come from and what it names them by: { chunkTables, chunksUrl }.
// With `folder`, the folder is packed into the zip first, but only for a release that could be
// published once it is: every problem found so far, and in the fields that need no zip, is
// thrown before anything is written.
async function chunkSource(release, dated, platform, problems) {
  const withFiles = release.files !== false;
  const chunksUrl = withFiles ? chunksUrlFor(release) : undefined;
  // A derived URL is the download URL's sibling, which is checked as that.
  if (withFiles && release.chunksUrl !== undefined) {
    const problem = downloadUrlProblem(release.chunksUrl, 'chunksUrl');
    if (problem) problems.push(problem);
  }
  if (release.folder === undefined || problems.includes(MISSING_ZIP))
    return { chunkTables: release.chunkTables, chunksUrl };
  const standIn = { sha256: '0'.repeat(64), sizeBytes: 1 };
  const early = [...problems, ...releaseFieldProblems(dated, platform, standIn, null)];
  if (early.length > 0) throw new ReleaseError([...new Set(early)]);
  const { chunkTables } = await packFolder(release.folder, release.zip, release.pack);
  return { chunkTables, chunksUrl };
}

// The manifest for one release and the file list it names: { zip, project, channel,
// latestVersion, buildId, platform = 'mac', downloadUrl | baseUrl, executable,
// server: { name, host, port }, releasedAt?, patchNotesUrl?, feedbackUrl?, knownIssuesUrl?,
// signKey?, files = true, filesUrl?, filesName?, folder?, pack?, chunkTables?, chunksUrl?,
// chunksName? } gives { manifest, fileList, fileListBytes, chunkTablesBytes, warnings }:
// warnings, texts, name what the release may keep but the studio should fix. With folder, that
// folder is first packed into zip (packFolder, with the options in pack), once the fields that
// need no zip are found sound. The list's chunk tables come from the packer, else from
// chunkTables (a Map from entry name to table bytes, checked against the zip), else stored large
// entries are cut here; chunkTablesBytes are the companion's bytes to publish beside the list
// (null without chunked entries), named in the list by chunksUrl, else by chunksName (by default
// "<zip name>.chunks") under baseUrl or beside the download URL.
// With signKey (an Ed25519 private key: a KeyObject or PEM text) the platform's entry carries its
// signature. client.<platform>.files names the list by filesUrl, else by filesName (by default
// "<zip name>.files.json") under baseUrl or beside the download URL, and gives the SHA-256 and
// size of fileListBytes, the exact bytes to publish; with files: false there is no list and
// fileList and fileListBytes are null. Throws a ReleaseError naming every reason the launcher
// would refuse the release.
export async function makeRelease(release) {
  const platform = release.platform ?? 'mac';
  const withFiles = release.files !== false;
  const problems = [];
  const signing = release.signKey !== undefined && release.signKey !== null;
  let signKey = null;
  if (signing) {
    try {
      signKey = signingKeyFrom(release.signKey);
    } catch (e) {
      if (!(e instanceof ReleaseError)) throw e;
      problems.push(...e.problems);
    }
  }
  if (release.downloadUrl !== undefined && release.baseUrl !== undefined)
    problems.push('give downloadUrl or baseUrl, not both');
  if (!withFiles && release.filesUrl !== undefined)
    problems.push('filesUrl names a file list, yet files is false');
  if (!withFiles && release.chunksUrl !== undefined)
    problems.push('chunksUrl names the chunk tables of a file list, yet files is false');
  // A launcher orders the releases it is offered by their signed date, so a signed one always has
  // one; signing it again later (a rollback) dates it anew.
  const dated =
    signing && release.releasedAt === undefined
      ? { ...release, releasedAt: new Date().toISOString().replace(/\.\d{3}Z$/, 'Z') }
      : release;
  const hasZip = typeof release.zip === 'string' && release.zip !== '';
  if (!hasZip) problems.push(MISSING_ZIP);
  const { chunkTables, chunksUrl } = await chunkSource(release, dated, platform, problems);
  let zip = null;
  let fileList = null;
  let chunkTablesBytes = null;
  let warnings = [];
  if (hasZip) {
    // The list hashes the whole zip on its way, so the zip is read once more only without it.
    const [listed, build] = await Promise.allSettled([
      withFiles
        ? listBuild(release.zip, { chunkTables, chunkTablesUrl: chunksUrl })
        : digestFile(release.zip),
      inspectBuildZip(release.zip, release.executable, platform),
    ]);
    for (const outcome of [listed, build]) {
      if (outcome.status === 'rejected' && !(outcome.reason instanceof ReleaseError))
        throw outcome.reason;
      if (outcome.status === 'rejected') problems.push(...outcome.reason.problems);
    }
    if (build.status === 'fulfilled') {
      problems.push(...build.value.problems);
      ({ warnings } = build.value);
    }
    if (listed.status === 'fulfilled') {
      if (withFiles) {
        ({ fileList, chunkTablesBytes } = listed.value);
        warnings = [...warnings, ...listed.value.warnings];
        zip = { sha256: fileList.archiveSha256, sizeBytes: fileList.archiveSizeBytes };
      } else {
        zip = listed.value;
      }
    }
  }
  const fileListBytesOut = fileList ? fileListBytes(fileList) : null;
  const files = withFiles
    ? {
        url: filesUrlFor(release),
        sha256: fileListBytesOut
          ? createHash('sha256').update(fileListBytesOut).digest('hex')
          : '0'.repeat(64),
        sizeBytes: fileListBytesOut?.length ?? 1,
      }
    : null;
  // Stand-ins only to check the other fields; nothing is returned without the zip.
  const manifest = compose(dated, platform, zip ?? { sha256: '0'.repeat(64), sizeBytes: 1 }, files);
  problems.push(...releaseFieldProblems(dated, platform, null, null, manifest));
  if (problems.length > 0) throw new ReleaseError([...new Set(problems)]);
  if (signing) manifest.client[platform].signature = signRelease(manifest, platform, signKey);
  return { manifest, fileList, fileListBytes: fileListBytesOut, chunkTablesBytes, warnings };
}

// What the launcher would refuse in the release's own fields, for the zip and list given (or
// stand-ins), or in `manifest` as composed.
function releaseFieldProblems(release, platform, zip, files, manifest = null) {
  const withFiles = release.files !== false;
  const composed =
    manifest ??
    compose(
      release,
      platform,
      zip,
      withFiles
        ? (files ?? { url: filesUrlFor(release), sha256: '0'.repeat(64), sizeBytes: 1 })
        : null,
    );
  const fieldProblems = manifestProblems(composed, platform);
  const listed = composed.client[platform]?.files;
  const problems =
    // A list URL that could not be derived has no download URL to go by, which is reported already.
    listed && listed.url === undefined && release.filesUrl === undefined
      ? fieldProblems.filter((p) => !p.startsWith(`client.${platform}.files.url `))
      : fieldProblems;
  if (release.signKey !== undefined && release.signKey !== null)
    problems.push(...signingProblems(composed, platform));
  return problems;
}

// The manifest alone, as makeRelease makes it (the file list it names is not kept).
export async function makeManifest(release) {
  return (await makeRelease(release)).manifest;
}

// Integers stay as they were typed when they are not plain digits, so the refusal can quote them.
function number(text) {
  return text !== undefined && /^[+-]?\d+$/.test(text) ? Number(text) : text;
}

// A check of a published release, which writes nothing: no option of a release to write.
function checkCommand(values) {
  const others = Object.keys(values).filter((name) => !CHECK_OPTIONS.has(name));
  if (others.length > 0)
    throw new UsageError(
      `--check reads a published release: give it without ${others.map((name) => `--${name}`).join(', ')}`,
    );
  return {
    check: {
      manifestUrl: values.check,
      publicKey: values['public-key'],
      platform: values.platform,
      full: Boolean(values.full),
    },
  };
}

// The release described by a command line; throws a UsageError for one it cannot read.
function parseCommandLine(argv) {
  let values;
  try {
    ({ values } = parseArgs({
      args: argv,
      options: OPTIONS,
      strict: true,
      allowPositionals: false,
    }));
  } catch (e) {
    throw new UsageError(e.message);
  }
  if (values.help) return { help: true };
  if (values.check !== undefined) return checkCommand(values);
  if (values['public-key'] !== undefined || values.full)
    throw new UsageError('--public-key and --full go with --check MANIFEST_URL');
  if (values['print-public-key']) {
    if (values['sign-key'] === undefined)
      throw new UsageError(
        '--print-public-key needs --sign-key FILE: the key whose public half to print',
      );
    return { printPublicKey: true, signKeyFile: values['sign-key'] };
  }
  if (values.zip === undefined)
    throw new UsageError('--zip FILE is required: the build zip to publish');
  if (values.downloadUrl !== undefined && values.baseUrl !== undefined)
    throw new UsageError('give --downloadUrl or --baseUrl, not both');
  if (values['no-files'] && (values['files-out'] !== undefined || values.filesUrl !== undefined)) {
    throw new UsageError(
      '--no-files writes no file list: give it without --files-out and --filesUrl',
    );
  }
  if (
    values['no-files'] &&
    (values['chunks-out'] !== undefined || values.chunksUrl !== undefined)
  ) {
    throw new UsageError(
      '--no-files writes no file list, so no chunk tables: give it without --chunks-out and --chunksUrl',
    );
  }
  const filesOut = values['no-files']
    ? undefined
    : (values['files-out'] ?? join(dirname(values.out ?? values.zip), fileListName(values.zip)));
  const chunksOut =
    filesOut === undefined
      ? undefined
      : (values['chunks-out'] ?? join(dirname(filesOut), chunkTablesName(values.zip)));
  const outputs = [
    ['--zip', values.folder === undefined ? undefined : values.zip],
    ['--chunks-out', chunksOut],
    ['--files-out', filesOut],
    ['--out', values.out],
  ].filter(([, path]) => path !== undefined);
  for (const [i, [name, path]] of outputs.entries()) {
    const same = outputs.slice(i + 1).find(([, other]) => resolve(other) === resolve(path));
    if (same) throw new UsageError(`${name} and ${same[0]} name the same file: they are two files`);
  }
  return {
    release: {
      zip: values.zip,
      project: values.project,
      channel: values.channel,
      latestVersion: values.latestVersion,
      buildId: values.buildId,
      platform: values.platform,
      downloadUrl: values.downloadUrl,
      baseUrl: values.baseUrl,
      executable: values.executable,
      server: {
        name: values['server.name'],
        host: values['server.host'],
        port: number(values['server.port']),
      },
      releasedAt: values.releasedAt,
      patchNotesUrl: values.patchNotesUrl,
      feedbackUrl: values.feedbackUrl,
      knownIssuesUrl: values.knownIssuesUrl,
      files: !values['no-files'],
      filesUrl: values.filesUrl,
      // The URL names the file the list is written to, whatever --files-out calls it.
      filesName: filesOut === undefined ? undefined : basename(filesOut),
      folder: values.folder,
      chunksUrl: values.chunksUrl,
      chunksName: chunksOut === undefined ? undefined : basename(chunksOut),
    },
    signKeyFile: values['sign-key'],
    out: values.out,
    filesOut,
    chunksOut,
  };
}

// Replaces `path` whole or not at all: a reader never sees half a manifest or file list.
async function writeWhole(path, text) {
  const temporary = `${path}.${process.pid}.tmp`;
  try {
    await writeFile(temporary, text);
    await rename(temporary, path);
  } catch (e) {
    await rm(temporary, { force: true });
    throw new ReleaseError(`cannot write ${path}: ${e.message}`);
  }
}

// Runs the command; answers its exit status.
export async function main(argv, { stdout = process.stdout, stderr = process.stderr } = {}) {
  let parsed;
  try {
    parsed = parseCommandLine(argv);
  } catch (e) {
    if (!(e instanceof UsageError)) throw e;
    stderr.write(`make-manifest: ${e.message}\n\n${USAGE}`);
    return 2;
  }
  if (parsed.help) {
    stdout.write(USAGE);
    return 0;
  }
  if (parsed.check) return runCheck(parsed.check, { stdout, stderr, usage: USAGE });
  let signKey;
  if (parsed.signKeyFile !== undefined) {
    try {
      signKey = await readSigningKey(parsed.signKeyFile);
    } catch (e) {
      if (!(e instanceof ReleaseError)) throw e;
      stderr.write(
        `make-manifest: refused, cannot sign with this key:\n${e.problems.map((p) => `  - ${p}\n`).join('')}`,
      );
      return 1;
    }
  }
  if (parsed.printPublicKey) {
    stdout.write(`${publicKeyBase64(signKey)}\n`);
    return 0;
  }
  try {
    const made = await makeRelease({ ...parsed.release, signKey });
    const text = `${JSON.stringify(made.manifest, null, 2)}\n`;
    // The tables, then the list: a manifest is never seen naming a list that is not there, nor a
    // list naming tables that are not.
    if (made.chunkTablesBytes) await writeWhole(parsed.chunksOut, made.chunkTablesBytes);
    if (made.fileListBytes) await writeWhole(parsed.filesOut, made.fileListBytes);
    if (parsed.out === undefined) stdout.write(text);
    else await writeWhole(parsed.out, text);
    for (const warning of made.warnings) stderr.write(`make-manifest: warning: ${warning}\n`);
    if (!signKey)
      stderr.write(
        'make-manifest: the manifest is not signed (no --sign-key): a launcher built with a release key will refuse it\n',
      );
    return 0;
  } catch (e) {
    if (!(e instanceof ReleaseError)) throw e;
    stderr.write(
      `make-manifest: refused, the launcher would not accept this release:\n${e.problems.map((p) => `  - ${p}\n`).join('')}`,
    );
    return 1;
  }
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  process.exitCode = await main(process.argv.slice(2));
}
