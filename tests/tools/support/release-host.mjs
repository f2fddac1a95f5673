// A loopback web host of published release files, with the habits of real hosts to choose from:
// whether it honours Range, which validators it names the files by, and whether it takes a date
// as If-Range (and whether it names a file anew at every answer), which pages it lets read its
// answers, whether it breaks off the parts it sends or sends other bytes than asked.
// It keeps a log of the requests it was sent.
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';

// Sound: ranges honoured, a strong ETag, dates taken as If-Range as well, every page let in.
export const SOUND = {
  ranges: true,
  etag: 'strong',
  lastModified: false,
  datesPin: true,
  allowOrigin: '*',
};
const LAST_MODIFIED = 'Tue, 01 Dec 2026 09:00:00 GMT';

function validators(bytes, habits, answers) {
  const named = habits.etagEachAnswer ? `${answers}` : '';
  const tag = `"${createHash('sha256').update(bytes).digest('hex').slice(0, 16)}${named}"`;
  const headers = {};
  if (habits.etag === 'strong') headers.ETag = tag;
  if (habits.etag === 'weak') headers.ETag = `W/${tag}`;
  if (habits.lastModified) headers['Last-Modified'] = LAST_MODIFIED;
  return headers;
}

// Whether an If-Range names the file as it is now, as the host's habits compare it.
function stillCurrent(ifRange, headers, habits) {
  if (ifRange === undefined) return true;
  if (headers.ETag !== undefined && !headers.ETag.startsWith('W/') && ifRange === headers.ETag)
    return true;
  return habits.datesPin && ifRange === headers['Last-Modified'];
}

function answer(request, response, host) {
  const path = decodeURIComponent(new URL(request.url, 'http://host').pathname);
  const bytes = host.files.get(path);
  const { range, origin } = request.headers;
  host.log.push({ path, range, ifRange: request.headers['if-range'], origin });
  // A client that stops reading a whole zip it did not want drops the connection.
  response.on('error', () => {});
  if (bytes === undefined) {
    response.writeHead(404).end();
    return;
  }
  const { habits } = host;
  const headers = {
    'Content-Type': 'application/octet-stream',
    ...validators(bytes, habits, host.log.length),
  };
  if (habits.allowOrigin) headers['Access-Control-Allow-Origin'] = habits.allowOrigin;
  const asked = /^bytes=(\d+)-(\d+)$/.exec(request.headers.range ?? '');
  if (habits.ranges && asked && stillCurrent(request.headers['if-range'], headers, habits)) {
    const first = Number(asked[1]);
    const last = Math.min(Number(asked[2]), bytes.length - 1);
    headers['Content-Range'] = `bytes ${first}-${last}/${bytes.length}`;
    // A broken cache in front of a host may send the bytes one further on, under the asked range.
    const shift = habits.shiftsRanges ? 1 : 0;
    const part = Buffer.concat([bytes, Buffer.alloc(shift)]).subarray(
      first + shift,
      last + 1 + shift,
    );
    if (!habits.breaksOff) {
      response.writeHead(206, headers).end(part);
      return;
    }
    // Half the part, then the connection goes, once that half is on its way.
    response.writeHead(206, { ...headers, 'Content-Length': part.length });
    response.write(part.subarray(0, part.length >> 1), () => response.socket.destroy());
    return;
  }
  response.writeHead(200, headers).end(bytes);
}

// Starts the host: { base (its URL, ending in "/"), files (path to bytes, to publish at),
// habits (changed at will), log, close() }.
export async function startReleaseHost() {
  const host = { files: new Map(), habits: { ...SOUND }, log: [] };
  const server = createServer((request, response) => answer(request, response, host));
  server.on('clientError', (_, socket) => socket.destroy());
  await new Promise((ready) => server.listen(0, '127.0.0.1', ready));
  host.base = `http://127.0.0.1:${server.address().port}/`;
  host.close = () =>
    new Promise((closed) => {
      server.closeAllConnections();
      server.close(closed);
    });
  return host;
}
