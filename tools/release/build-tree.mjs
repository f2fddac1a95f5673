// The unpacked build as the launcher will find it, worked out from the zip's central directory:
// the unpacker's refusals (it writes nothing outside the version folder), then the launcher's
// search for the executable and how it turns what it found into the program it starts.
const MAX_LINK_HOPS = 40;
const OWNER_EXECUTE = 0o100;

// The components that move somewhere: empty ones (from '//' or a trailing '/') and '.' do not.
function movingComponents(path) {
  return path.split('/').filter((part) => part !== '' && part !== '.');
}

function refusal(name, reason) {
  return `the unpacker would refuse entry "${name}": ${reason}`;
}

// Only a leading run of '..' is accepted, and never past the version folder.
function linkTargetProblem(name, target) {
  if (target === '') return refusal(name, 'it is a link with an empty target');
  if (target.startsWith('/')) return refusal(name, `it is a link to the absolute path "${target}"`);
  let depth = movingComponents(name).length - 1;
  let pastAName = false;
  for (const part of movingComponents(target)) {
    if (part !== '..') pastAName = true;
    else if (pastAName)
      return refusal(name, `it is a link to "${target}", which climbs back after a name`);
    else if (depth === 0)
      return refusal(name, `it is a link to "${target}", which points outside the version folder`);
    else depth -= 1;
  }
  return null;
}

function entryProblem(entry, links) {
  const { name } = entry;
  if (entry.encrypted) return refusal(name, 'it is encrypted');
  if (entry.kind === 'other') return refusal(name, 'it is not a file, folder or link');
  if (name === '') return refusal(name, 'it has no name');
  if (name.startsWith('/')) return refusal(name, 'it is an absolute path');
  const parts = movingComponents(name);
  if (parts.length === 0) return refusal(name, 'it names the version folder itself');
  if (parts.includes('..')) return refusal(name, "it climbs out with '..'");
  if (entry.kind === 'link') {
    const problem = linkTargetProblem(name, entry.target ?? '');
    if (problem) return problem;
  }
  for (let i = 1; i < parts.length; i++) {
    const through = parts.slice(0, i).join('/');
    if (links.has(through)) return refusal(name, `it passes through the link "${through}"`);
  }
  return null;
}

function newFolder() {
  return { kind: 'dir', mode: null, children: new Map(), validUtf8: true };
}

// Builds the tree the unpacker would leave, or the list of entries it would refuse.
export function buildTree(entries) {
  const root = newFolder();
  const links = new Set();
  const problems = [];
  for (const entry of entries) {
    const parts = movingComponents(entry.name);
    if (entry.kind === 'dir' && !entry.name.startsWith('/') && parts.length === 0) continue;
    const problem = entryProblem(entry, links);
    if (problem) {
      problems.push(problem);
      continue;
    }
    let folder = root;
    for (const part of parts.slice(0, -1)) {
      let next = folder.children.get(part);
      if (!next) {
        next = newFolder();
        folder.children.set(part, next);
      }
      if (next.kind !== 'dir') {
        problems.push(refusal(entry.name, `"${part}" above it is not a folder`));
        folder = null;
        break;
      }
      folder = next;
    }
    if (!folder) continue;
    const last = parts.at(-1);
    const existing = folder.children.get(last);
    if (entry.kind === 'dir') {
      if (existing?.kind === 'dir') {
        existing.mode = entry.mode;
        continue;
      }
      folder.children.set(last, { ...newFolder(), mode: entry.mode, validUtf8: entry.validUtf8 });
    } else {
      folder.children.set(last, {
        kind: entry.kind,
        mode: entry.mode,
        target: entry.target,
        validUtf8: entry.validUtf8,
      });
    }
    if (entry.kind === 'link') links.add(parts.join('/'));
  }
  return { root, problems };
}

function nodeAt(root, path) {
  let node = root;
  for (const part of path) node = node?.children?.get(part);
  return node ?? null;
}

// Follows links the way the kernel does, inside the version folder only (the unpacker lets no
// link point out of it). Null when the path leads nowhere.
function resolvePath(root, parts, followLast = true) {
  const here = [];
  let pending = [...parts];
  let hops = 0;
  while (pending.length > 0) {
    const part = pending.shift();
    if (part === '' || part === '.') continue;
    if (part === '..') {
      if (here.length === 0) return null;
      here.pop();
      continue;
    }
    const node = nodeAt(root, here)?.children?.get(part);
    if (!node) return null;
    const more = pending.some((p) => p !== '' && p !== '.');
    if (node.kind === 'link' && (more || followLast)) {
      hops += 1;
      if (hops > MAX_LINK_HOPS || node.target.startsWith('/')) return null;
      pending = [...node.target.split('/'), ...pending];
      continue;
    }
    if (pending.length > 0 && node.kind !== 'dir') return null;
    here.push(part);
  }
  return { path: here, node: nodeAt(root, here) };
}

// Every place the launcher's walk could find an entry named `name`: it walks every folder once
// (folders reached through links too), in an order the file system chooses.
function walkFor(root, name) {
  const found = [];
  const visited = new Set(['']);
  const toVisit = [[]];
  while (toVisit.length > 0) {
    const shown = toVisit.pop();
    const folder = resolvePath(root, shown);
    for (const [childName, child] of folder.node.children) {
      const path = [...shown, childName];
      const real =
        child.kind === 'link'
          ? resolvePath(root, path)
          : { path: [...folder.path, childName], node: child };
      if (real?.node.kind === 'dir' && !visited.has(real.path.join('/'))) {
        visited.add(real.path.join('/'));
        toVisit.push(path);
      }
      if (child.validUtf8 && childName === name) found.push(path);
    }
  }
  return found;
}

// The extension and stem as the launcher's path library splits a file name.
function splitName(fileName) {
  const dot = fileName.lastIndexOf('.');
  if (fileName === '.' || fileName === '..' || dot <= 0) return { stem: fileName, extension: '' };
  return { stem: fileName.slice(0, dot), extension: fileName.slice(dot) };
}

function startable(root, path, platform) {
  const resolved = resolvePath(root, path);
  const shown = path.join('/');
  if (!resolved) return { problem: `${shown} leads nowhere (a link to a missing entry)` };
  if (resolved.node.kind !== 'file') return { problem: `${shown} is a folder, not a program` };
  if (platform === 'mac') {
    const { mode } = resolved.node;
    if (mode === null)
      return {
        problem: `${shown} carries no Unix file mode, so it would be unpacked without execute permission`,
      };
    if (!(mode & OWNER_EXECUTE))
      return {
        problem: `${shown} is not executable (mode ${(mode & 0o7777).toString(8).padStart(4, '0')})`,
      };
  }
  return { program: resolved.path.join('/') };
}

// The program the launcher starts for what it found at `located`: the path itself, or for an
// `.app` bundle the file under Contents/MacOS named like the bundle, else the only file there.
function spawnTarget(root, located, platform) {
  const fileName = located.at(-1) ?? '';
  const { stem, extension } = splitName(fileName);
  const shown = located.join('/');
  if (extension !== '.app') return startable(root, located, platform);
  const binaries = [...located, 'Contents', 'MacOS'];
  const named = resolvePath(root, [...binaries, stem]);
  if (named?.node.kind === 'file') return startable(root, [...binaries, stem], platform);
  const folder = resolvePath(root, binaries);
  if (folder?.node.kind !== 'dir')
    return {
      problem: `${shown} has no Contents/MacOS folder, so the launcher finds nothing to start in it`,
    };
  const files = [...folder.node.children]
    .filter(([, child]) => child.kind === 'file')
    .map(([name]) => name)
    .sort();
  if (files.length === 0) return { problem: `${shown}/Contents/MacOS holds no file to start` };
  if (files.length > 1) {
    return {
      problem: `${shown}/Contents/MacOS holds several files (${files.join(', ')}) and none is named ${stem}; the launcher would start whichever it lists first`,
    };
  }
  return startable(root, [...binaries, files[0]], platform);
}

function executableShapeProblem(executable) {
  if (typeof executable !== 'string' || executable === '') return 'executable is empty';
  if (executable.includes('\0')) return 'executable holds a NUL character';
  if (executable.startsWith('/'))
    return `executable "${executable}" is an absolute path; it must name something inside the build`;
  if (movingComponents(executable).includes('..'))
    return `executable "${executable}" climbs out of the build with '..'`;
  return null;
}

// Where the launcher would find `executable` in the build and what it would start, or why it
// could not: { located, program } or { problem }.
export function locateExecutable(root, executable, platform = 'mac') {
  const shape = executableShapeProblem(executable);
  if (shape) return { problem: shape };
  const direct = executable.split('/');
  if (resolvePath(root, direct)) {
    const target = spawnTarget(root, direct, platform);
    return target.problem
      ? target
      : { located: direct.filter(Boolean).join('/'), program: target.program };
  }
  const found = walkFor(root, executable);
  if (found.length === 0)
    return {
      problem: `executable "${executable}" is not in the zip (neither at its top nor anywhere below)`,
    };
  const targets = found.map((path) => ({ path, ...spawnTarget(root, path, platform) }));
  const failed = targets.find((t) => t.problem);
  if (failed) return { problem: failed.problem };
  const programs = new Set(targets.map((t) => t.program));
  if (programs.size > 1) {
    const places = found
      .map((p) => p.join('/'))
      .sort()
      .join(', ');
    return {
      problem: `executable "${executable}" names several entries (${places}); the launcher takes whichever it finds first, so give its path instead`,
    };
  }
  return { located: found[0].join('/'), program: targets[0].program };
}
