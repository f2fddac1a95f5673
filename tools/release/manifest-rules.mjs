// What the launcher accepts in a release manifest: the native reader's fields, types and ranges,
// the install's rule for naming its download archive, and what the page can carry through
// JavaScript numbers. Anything outside these would fail on the player's machine instead.

export const PLATFORM_KEYS = ['mac', 'win64'];

// The download archive is named "{project}_{latestVersion}_{platform}.zip" and must fit one
// file name (NAME_MAX bytes).
export const NAME_MAX = 255;
// The folder inside the versions folder where the launcher unpacks a build before it moves it into
// place: no version may be called that.
const STAGING_FOLDER = '.staging';

// The page reads the manifest as JavaScript, whose numbers stay exact only up to here.
const LARGEST_SIZE = Number.MAX_SAFE_INTEGER;

const SHA256 = /^[0-9a-fA-F]{64}$/;
export const RFC3339 =
  /^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(\.\d+)?([Zz]|[+-](\d{2}):(\d{2}))$/;
const DOWNLOAD_SCHEMES = ['http:', 'https:'];
// The link opener hands on only these.
const LINK_SCHEMES = ['http:', 'https:', 'mailto:', 'tel:'];
const LINK_FIELDS = ['patchNotesUrl', 'feedbackUrl', 'knownIssuesUrl'];

const describe = (value) => (value === undefined ? 'missing' : JSON.stringify(value));
const isObject = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);

function textProblem(value, field) {
  if (value === undefined || value === null) return `${field} is missing`;
  if (typeof value !== 'string') return `${field} must be a string, not ${describe(value)}`;
  if (value === '') return `${field} is empty`;
  if (!value.isWellFormed()) return `${field} holds a lone UTF-16 surrogate, which is no text`;
  return null;
}

function integerProblem(value, field, least, most) {
  if (value === undefined || value === null) return `${field} is missing`;
  if (typeof value !== 'number' || !Number.isInteger(value) || value < least || value > most) {
    return `${field} must be an integer from ${least} to ${most}, not ${describe(value)}`;
  }
  return null;
}

function urlProblem(value, field, schemes) {
  let url;
  try {
    url = new URL(value);
  } catch {
    return `${field} ${JSON.stringify(value)} is not an absolute URL`;
  }
  if (!schemes.includes(url.protocol))
    return `${field} ${JSON.stringify(value)} must use ${schemes.map((s) => s.slice(0, -1)).join(', ')}`;
  return null;
}

// Why `value` is no URL a launcher could fetch from (null when it is one), named as `field`.
export function downloadUrlProblem(value, field) {
  return textProblem(value, field) ?? urlProblem(value, field, DOWNLOAD_SCHEMES);
}

function validDate(match) {
  const [, year, month, day, hour, minute, second, , , offsetHour, offsetMinute] =
    match.map(Number);
  const days = new Date(Date.UTC(year, month, 0)).getUTCDate();
  return (
    month >= 1 &&
    month <= 12 &&
    day >= 1 &&
    day <= days &&
    hour <= 23 &&
    minute <= 59 &&
    second <= 60 &&
    (Number.isNaN(offsetHour) || (offsetHour <= 23 && offsetMinute <= 59))
  );
}

// Problems with the part of a name the version and project make: the version names the install
// folder and, with the project, the download archive.
export function fileNameProblems(project, version, platform) {
  const problems = [];
  if (typeof version === 'string' && version !== '') {
    if (version === '.' || version === '..')
      problems.push(`latestVersion "${version}" cannot name an install folder`);
    if (version === STAGING_FOLDER)
      problems.push(
        `latestVersion "${version}" is the name the launcher keeps for its staging folder`,
      );
    if (version.includes('/') || version.includes('\0'))
      problems.push(
        `latestVersion ${JSON.stringify(version)} cannot name an install folder: it may not hold "/" or a NUL character`,
      );
  }
  if (typeof project === 'string' && (project.includes('/') || project.includes('\0'))) {
    problems.push(
      `project ${JSON.stringify(project)} cannot name a download archive: it may not hold "/" or a NUL character`,
    );
  }
  if (typeof project === 'string' && typeof version === 'string') {
    const archive = `${project}_${version}_${platform}.zip`;
    const bytes = Buffer.byteLength(archive);
    if (bytes > NAME_MAX) {
      const room = NAME_MAX - Buffer.byteLength(`${project}__${platform}.zip`);
      problems.push(
        `latestVersion is too long: the download archive "${archive.slice(0, 40)}…" would be ${bytes} bytes, ` +
          `over the ${NAME_MAX} a file name may have; with project "${project}" on ${platform} the version may be at most ${room} bytes`,
      );
    }
  }
  return problems;
}

function platformBuildProblems(build, key) {
  const at = `client.${key}`;
  if (!isObject(build)) return [`${at} must be an object, not ${describe(build)}`];
  const problems = [];
  const url = textProblem(build.downloadUrl, `${at}.downloadUrl`);
  problems.push(url ?? urlProblem(build.downloadUrl, `${at}.downloadUrl`, DOWNLOAD_SCHEMES));
  if (typeof build.sha256 !== 'string' || !SHA256.test(build.sha256)) {
    problems.push(`${at}.sha256 must be 64 hexadecimal digits, not ${describe(build.sha256)}`);
  }
  problems.push(integerProblem(build.sizeBytes, `${at}.sizeBytes`, 1, LARGEST_SIZE));
  const executable = textProblem(build.executable, `${at}.executable`);
  problems.push(executable ?? executableProblem(build.executable, `${at}.executable`));
  if (build.files !== undefined && build.files !== null)
    problems.push(...fileListProblems(build.files, `${at}.files`));
  return problems.filter(Boolean);
}

// The file list is fetched like the zip and checked like it, by its digest and size.
function fileListProblems(files, at) {
  if (!isObject(files)) return [`${at} must be an object, not ${describe(files)}`];
  const url = textProblem(files.url, `${at}.url`);
  return [
    url ?? urlProblem(files.url, `${at}.url`, DOWNLOAD_SCHEMES),
    typeof files.sha256 === 'string' && SHA256.test(files.sha256)
      ? null
      : `${at}.sha256 must be 64 hexadecimal digits, not ${describe(files.sha256)}`,
    integerProblem(files.sizeBytes, `${at}.sizeBytes`, 1, LARGEST_SIZE),
  ];
}

// The launcher starts only a program inside the build, named by a name or a relative path.
function executableProblem(executable, field) {
  const text = `${field} ${JSON.stringify(executable)}`;
  if (executable.includes('\0')) return `${field} holds a NUL character`;
  if (executable.startsWith('/')) return `${text} must be inside the build, not an absolute path`;
  if (executable.includes('\\')) return `${text} may not hold a backslash`;
  const parts = executable.split('/');
  if (parts.includes('..')) return `${text} may not climb out of the build with ".."`;
  if (parts.includes('')) return `${text} may not have an empty path part`;
  return null;
}

// The host starts the game's one argument "host:port", so it must not read as anything else:
// a host name (dot-separated labels of letters, digits, "-" and "_", none starting with "-"), an
// IPv4 address or a bracketed IPv6 address.
const HOST_LABEL = /^(?!-)[A-Za-z0-9_-]{1,63}$/;
function hostProblem(host) {
  if (host.startsWith('[') && host.endsWith(']') && isIPv6(host.slice(1, -1))) return null;
  const name = host.endsWith('.') ? host.slice(0, -1) : host;
  if (name.length <= 253 && name.split('.').every((label) => HOST_LABEL.test(label))) return null;
  return `server.host ${JSON.stringify(host)} must be a host name, an IPv4 address or a bracketed IPv6 address`;
}

function isIPv6(text) {
  try {
    return new URL(`http://[${text}]/`).hostname !== '';
  } catch {
    return false;
  }
}

// Every reason the launcher would refuse `manifest` when it installs on `platform`; empty when
// there is none.
export function manifestProblems(manifest, platform = 'mac') {
  if (!isObject(manifest)) return [`the manifest must be an object, not ${describe(manifest)}`];
  const problems = [];
  if (!PLATFORM_KEYS.includes(platform))
    problems.push(`platform must be one of ${PLATFORM_KEYS.join(', ')}, not ${describe(platform)}`);
  for (const field of ['project', 'channel', 'latestVersion', 'buildId'])
    problems.push(textProblem(manifest[field], field));
  problems.push(...fileNameProblems(manifest.project, manifest.latestVersion, platform));

  if (manifest.releasedAt !== undefined && manifest.releasedAt !== null) {
    const match = typeof manifest.releasedAt === 'string' && manifest.releasedAt.match(RFC3339);
    if (!match || !validDate(match))
      problems.push(
        `releasedAt must be an RFC 3339 date-time such as 2026-12-01T00:00:00Z, not ${describe(manifest.releasedAt)}`,
      );
  }

  if (!isObject(manifest.client)) {
    problems.push(`client must be an object, not ${describe(manifest.client)}`);
  } else {
    // The launcher reads every platform's entry, not only its own.
    for (const key of PLATFORM_KEYS) {
      const build = manifest.client[key];
      if (build === undefined || build === null) {
        if (key === platform)
          problems.push(
            `client.${key} is missing: the launcher on ${key} would have nothing to install`,
          );
      } else {
        problems.push(...platformBuildProblems(build, key));
      }
    }
  }

  if (!isObject(manifest.server)) {
    problems.push(`server must be an object, not ${describe(manifest.server)}`);
  } else {
    problems.push(textProblem(manifest.server.name, 'server.name'));
    problems.push(
      textProblem(manifest.server.host, 'server.host') ?? hostProblem(manifest.server.host),
    );
    problems.push(integerProblem(manifest.server.port, 'server.port', 1, 65535));
  }

  // An empty link is the page's "no link"; any other must be one the opener hands on.
  for (const field of LINK_FIELDS) {
    const value = manifest[field];
    if (value === undefined || value === null || value === '') continue;
    if (typeof value !== 'string')
      problems.push(`${field} must be a string, not ${describe(value)}`);
    else problems.push(urlProblem(value, field, LINK_SCHEMES));
  }
  return problems.filter(Boolean);
}
