// The manifest's links the page offers (the patch notes, the known problems, feedback), by the key
// the markup names them with. Pure.

const LINK_FIELDS = {
  patchNotes: 'patchNotesUrl',
  knownIssues: 'knownIssuesUrl',
  feedback: 'feedbackUrl',
};

// Only a key the page knows reads a field, so markup cannot name any other part of the manifest.
export function manifestLink(manifest, key) {
  if (!manifest || !Object.hasOwn(LINK_FIELDS, key)) return null;
  const url = manifest[LINK_FIELDS[key]];
  return typeof url === 'string' && url !== '' ? url : null;
}
