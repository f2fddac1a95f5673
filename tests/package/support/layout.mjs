// What an install puts under its prefix (the Debian package under /usr), in one place for the
// install and package tests.
import { readdirSync } from 'node:fs';
import { join, relative } from 'node:path';

export const INSTALLED = [
  'bin/torva-launcher',
  'libexec/torva/ditto',
  'share/applications/com.torva.launcher.desktop',
  'share/doc/torva-launcher/changelog.gz',
  'share/doc/torva-launcher/copyright',
  'share/icons/hicolor/128x128/apps/com.torva.launcher.png',
  'share/icons/hicolor/256x256/apps/com.torva.launcher.png',
  'share/icons/hicolor/32x32/apps/com.torva.launcher.png',
  'share/metainfo/com.torva.launcher.metainfo.xml',
];

// Every file and link below `folder`, as sorted paths relative to it.
export function filesUnder(folder) {
  return readdirSync(folder, { recursive: true, withFileTypes: true })
    .filter((entry) => !entry.isDirectory())
    .map((entry) => relative(folder, join(entry.parentPath ?? entry.path, entry.name)))
    .sort();
}
