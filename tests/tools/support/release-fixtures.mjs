// What the release tool's tests work with: real build zips, made by Info-ZIP's zip from real
// folders, and the tool run as its own process.
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, mkdirSync, readdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';

const TOOL = resolve(new URL('../../../tools/release/make-manifest.mjs', import.meta.url).pathname);

// Runs make-manifest as its own process, for its real exit status and streams.
export function runReleaseTool(args) {
  return new Promise((resolveRun) => {
    const child = spawn(process.execPath, [TOOL, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => {
      out += d;
    });
    child.stderr.on('data', (d) => {
      err += d;
    });
    child.on('exit', (status) => resolveRun({ status, out, err }));
  });
}

// A maker of zips in `scratch`: makeZip(files, zipOptions, { stream }) lays out `files` in a fresh
// folder and zips it. A file is its text (mode 0755) or { text, mode }; { link } is a symbolic
// link, { dir: true } an empty folder; { dir: true, mode } a folder (made before, or holding, the
// entries under it) stored with that mode. With stream the zip command writes to a pipe, as it does
// when it cannot seek back, so every entry it compresses ends in a data descriptor. Answers the
// zip's path; the folder zipped is beside it, named like it without ".zip".
export function zipMaker(scratch) {
  let builds = 0;
  return function makeZip(files, zipOptions = [], { stream = false } = {}) {
    builds += 1;
    const folderModes = [];
    const dir = join(scratch, `build-${builds}`);
    mkdirSync(dir);
    for (const [path, given] of Object.entries(files)) {
      const entry = typeof given === 'string' ? { text: given } : given;
      const full = join(dir, path);
      mkdirSync(dirname(full), { recursive: true });
      if (entry.link) symlinkSync(entry.link, full);
      else if (entry.dir) {
        mkdirSync(full, { recursive: true });
        if (entry.mode !== undefined) folderModes.push([full, entry.mode]);
      } else {
        writeFileSync(full, entry.text);
        chmodSync(full, entry.mode ?? 0o755);
      }
    }
    // Set once the folders are filled; the zip tool reads through any mode as root.
    for (const [full, mode] of folderModes) chmodSync(full, mode);
    const zip = `${dir}.zip`;
    if (stream) {
      writeFileSync(
        zip,
        execFileSync('zip', ['-qr', ...zipOptions, '-', ...readdirSync(dir)], {
          cwd: dir,
          maxBuffer: 1 << 28,
        }),
      );
    } else {
      execFileSync('zip', ['-qry', ...zipOptions, zip, ...readdirSync(dir)], { cwd: dir });
    }
    return zip;
  };
}
