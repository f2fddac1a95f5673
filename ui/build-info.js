// The text 빌드 정보 복사 puts on the clipboard, for a player to paste into a report. Pure.
import { hasText, orDash } from './format.js';

export function buildInfoText(state, now = new Date()) {
  const manifest = state.manifest || {};
  const record = state.install;
  let installed = '미설치';
  if (record) {
    const version = hasText(record.installedVersion) ? record.installedVersion : '미설치';
    installed = `${version} (Build ${orDash(record.installedBuildId)})`;
  }
  const server = manifest.server;
  const serverText = server
    ? `${orDash(server.name)} (${orDash(server.host)}:${orDash(server.port)})`
    : '—';
  return [
    `Project: ${hasText(manifest.project) ? manifest.project : 'Torva'}`,
    `Channel: ${orDash(manifest.channel)}`,
    `Latest: ${orDash(manifest.latestVersion)} (Build ${orDash(manifest.buildId)})`,
    `Installed: ${installed}`,
    `Platform: ${state.platform}`,
    `Server: ${serverText}`,
    `When: ${now.toISOString()}`,
  ].join('\n');
}
