// The manifest, fetched by the page itself from this build's release host.
import { MANIFEST_URL } from './addresses.js';

export async function fetchManifest() {
  // Past the HTTP cache: a manifest kept from earlier would hide a release.
  const res = await fetch(MANIFEST_URL, { cache: 'no-store' });
  if (!res.ok) throw new Error(`manifest HTTP ${res.status}`);
  return res.json();
}
