// GET requests as the launcher sends them: only the headers asked for (no caching or encoding
// headers a browser-like client would add, which change what a host or a cache in front of it
// answers), redirects followed up to ten times over http and https, and bodies read only as far
// as they are wanted, so a host that answers a range with the whole zip costs a few kilobytes.
import http from 'node:http';
import https from 'node:https';

const MAX_REDIRECTS = 10;
const REDIRECTS = new Set([301, 302, 303, 307, 308]);

// A host silent this long, before its answer or within it, is taken as gone: the launcher too
// gives up on a stalled transfer.
const STALL_SECONDS = 60;

function once(url, headers) {
  const client = url.protocol === 'https:' ? https : http;
  return new Promise((resolveGet, rejectGet) => {
    const request = client.get(url, { headers, timeout: STALL_SECONDS * 1000 }, resolveGet);
    request.on('timeout', () =>
      request.destroy(new Error(`the host sent nothing for ${STALL_SECONDS} seconds`)),
    );
    request.on('error', rejectGet);
  });
}

// A fetch-shaped answer ({ status, url, headers.get, body }) over node:http and node:https; the
// body is the response stream itself, async-iterable like a fetch body.
export async function launcherFetch(address, { headers = {} } = {}) {
  let url = new URL(address);
  for (let redirects = 0; ; redirects++) {
    if (url.protocol !== 'http:' && url.protocol !== 'https:')
      throw new Error(`${url.href} is neither http nor https`);
    const response = await once(url, headers);
    const location = response.headers.location;
    if (!REDIRECTS.has(response.statusCode) || location === undefined) {
      return {
        status: response.statusCode,
        url: url.href,
        headers: { get: (name) => response.headers[name.toLowerCase()] ?? null },
        body: response,
      };
    }
    response.destroy();
    if (redirects === MAX_REDIRECTS) throw new Error(`more than ${MAX_REDIRECTS} redirects`);
    url = new URL(location, url);
  }
}

// Stops reading an answer's body: the connection is dropped, not drained.
export async function discard(response) {
  const { body } = response;
  if (!body) return;
  if (typeof body.cancel === 'function') await body.cancel().catch(() => {});
  else if (typeof body.destroy === 'function') body.destroy();
}

const asBuffer = (piece) => Buffer.from(piece.buffer, piece.byteOffset, piece.byteLength);
const failed = (e) => ({ failure: `the answer broke off: ${e.cause?.message ?? e.message}` });

// The body's bytes up to `limit`: { bytes, more }, where more says the body went on past the
// limit (it is then dropped at that point, never read to its end); { failure } when the body
// broke off.
export async function readUpTo(response, limit) {
  const pieces = [];
  let length = 0;
  if (!response.body) return { bytes: Buffer.alloc(0), more: false };
  try {
    for await (const piece of response.body) {
      const bytes = asBuffer(piece);
      if (length + bytes.length > limit) {
        pieces.push(bytes.subarray(0, limit - length));
        await discard(response);
        return { bytes: Buffer.concat(pieces), more: true };
      }
      pieces.push(bytes);
      length += bytes.length;
    }
  } catch (e) {
    return failed(e);
  }
  return { bytes: Buffer.concat(pieces), more: false };
}

// Feeds every piece of the body to `each`: { length }, the byte count, which stops once it
// passes `limit` (it is then limit + 1 or more), so a whole zip is never held in memory; or
// { failure } when the body broke off.
export async function streamUpTo(response, limit, each) {
  let length = 0;
  if (!response.body) return { length };
  try {
    for await (const piece of response.body) {
      const bytes = asBuffer(piece);
      length += bytes.length;
      if (length > limit) {
        await discard(response);
        return { length };
      }
      each(bytes);
    }
  } catch (e) {
    return failed(e);
  }
  return { length };
}

// A small file's bytes, up to `limit`, with the answer's headers: { bytes, more, headers }, or
// { failure } naming `what` was fetched when it could not be had.
export async function getBytes(net, url, limit, what, headers = {}) {
  let response;
  try {
    response = await net(url, { headers: { 'Accept-Encoding': 'identity', ...headers } });
  } catch (e) {
    return { failure: `cannot fetch ${what} ${url}: ${e.cause?.message ?? e.message}` };
  }
  if (response.status < 200 || response.status > 299) {
    await discard(response);
    return { failure: `the host answered ${response.status} for ${what} ${url}` };
  }
  const body = await readUpTo(response, limit);
  if (body.failure) return { failure: `${body.failure} (${what} ${url})` };
  return { ...body, headers: response.headers };
}
