#!/usr/bin/env python3
"""Loopback file server for the install benchmarks: byte ranges, If-Range and a broken first try.

    range_server.py --root DIR --port-file FILE --log FILE [--cut-after N | --hold-after N]
                    [--rate BYTES_PER_SECOND]

Serves the regular files directly in DIR at /NAME on 127.0.0.1 and an ephemeral port, which it
writes to --port-file once it listens. Every response carries a strong ETag and Last-Modified;
`Range: bytes=N-` (or N-M) is answered with 206 and Content-Range unless an If-Range names neither
of them, in which case the whole file comes back with 200; so is the suffix form `bytes=-N` (the
last N bytes). A range that is not one of these (several at once, last before first) is ignored, as
a static host ignores it, and a range starting past the end gets 416. Bodies go out through
os.sendfile.

The first response with a body can be broken on purpose, after N body bytes:
  --cut-after N   closes the connection (the client sees a body shorter than announced);
  --hold-after N  stops sending and keeps the connection open until the client goes away
                  (or --hold-seconds pass), as a stalled link looks to a client that is then killed.

--rate holds every body, all connections together, to that many bytes a second, as one player's
line would: a stand-in for a real network, where loopback alone would time only the disk and CPU.

The log (JSON: every request with when it came, the client's port, its Range, the span answered,
the body bytes sent and how long the response took, and the body bytes sent in all) is rewritten
after each response and once more on SIGTERM or SIGINT, when the same summary also goes to
standard output. A benchmark that drives several downloads in a row takes the requests logged
since it last looked.
"""

import argparse
import email.utils
import json
import os
import select
import signal
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

BLOCK = 1 << 20
# A paced body goes out in slices this small, so the line's rate holds within a fraction of a second.
PACED_SLICE = 64 << 10


class Line:
    """One line shared by every connection: each slice waits until the line is free for it."""

    def __init__(self, rate):
        self.rate = rate
        self.lock = threading.Lock()
        self.free_at = 0.0

    def wait_for(self, count):
        with self.lock:
            now = time.monotonic()
            start = max(self.free_at, now)
            self.free_at = start + count / self.rate
        if start > now:
            time.sleep(start - now)


class Ledger:
    """What was sent, across all requests and threads."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.requests = []
        self.body_bytes = 0
        self.broken_once = False

    def claim_break(self):
        # Only the first response with a body is broken; later ones (the retries) go through.
        with self.lock:
            if self.broken_once:
                return False
            self.broken_once = True
            return True

    def record(self, entry):
        with self.lock:
            self.requests.append(entry)
            self.body_bytes += entry["bodyBytes"]
            self._write_locked()

    def summary(self):
        with self.lock:
            return {"bodyBytes": self.body_bytes, "requests": list(self.requests)}

    def _write_locked(self):
        # Replaced whole, so a reader never sees half a log.
        text = json.dumps({"bodyBytes": self.body_bytes, "requests": self.requests}, indent=1)
        temporary = self.path + ".tmp"
        with open(temporary, "w", encoding="utf-8") as out:
            out.write(text + "\n")
        os.replace(temporary, self.path)

    def flush(self):
        with self.lock:
            self._write_locked()


def parse_range(value, size):
    """(first, last) for a single 'bytes=N-', 'bytes=N-M' or 'bytes=-N'; None when the header is
    not one that can be served as a single span (the whole file goes out instead)."""
    if not value or not value.startswith("bytes=") or "," in value:
        return None
    first_text, dash, last_text = value[len("bytes="):].strip().partition("-")
    if not dash or (first_text and not first_text.isdigit()) or (last_text and not last_text.isdigit()):
        return None
    if not first_text:
        # The last N bytes: N past the size means all of it, N of zero cannot be satisfied.
        if not last_text or int(last_text) == 0:
            return None
        return max(0, size - int(last_text)), size - 1
    first = int(first_text)
    if last_text and int(last_text) < first:
        return None
    last = int(last_text) if last_text else size - 1
    return first, min(last, size - 1)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def version_string(self):
        return "range-server"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    def do_HEAD(self):
        self.respond(send_body=False)

    def do_GET(self):
        self.respond(send_body=True)

    def file_for_path(self):
        name = self.path.split("?", 1)[0].lstrip("/")
        if not name or "/" in name or name in (".", ".."):
            return None
        path = os.path.join(self.server.root, name)
        return path if os.path.isfile(path) else None

    def respond(self, send_body):
        path = self.file_for_path()
        if path is None:
            self.send_error(404)
            return
        with open(path, "rb") as body:
            info = os.fstat(body.fileno())
            size = info.st_size
            etag = '"%x-%x"' % (size, info.st_mtime_ns)
            last_modified = email.utils.formatdate(info.st_mtime, usegmt=True)
            started = time.monotonic()
            entry = {
                "at": round(time.time(), 6),
                "port": self.client_address[1],  # the client's end: one per connection
                "path": self.path,
                "range": self.headers.get("Range"),
                "ifRange": self.headers.get("If-Range"),
                "status": 200,
                "first": 0,
                "last": None,
                "bodyBytes": 0,
                "seconds": 0.0,
                "end": "complete",
            }
            wanted = parse_range(self.headers.get("Range"), size)
            if_range = self.headers.get("If-Range")
            if wanted is not None and if_range is not None and if_range not in (etag, last_modified):
                wanted = None  # the client's bytes are of another version: all of it, afresh
            if wanted is not None and wanted[0] >= size:
                entry["status"] = 416
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % size)
                self.send_header("Content-Length", "0")
                self.send_header("ETag", etag)
                self.end_headers()
                self.server.ledger.record(entry)
                return
            first, last = wanted if wanted is not None else (0, size - 1)
            length = max(0, last - first + 1)
            entry["first"] = first
            entry["last"] = last
            if wanted is not None:
                entry["status"] = 206
                self.send_response(206)
                self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, size))
            else:
                self.send_response(200)
            self.send_header("Content-Type",
                             "application/json" if path.endswith(".json") else "application/zip")
            self.send_header("Content-Length", str(length))
            self.send_header("Accept-Ranges", "bytes")
            self.send_header("ETag", etag)
            self.send_header("Last-Modified", last_modified)
            self.end_headers()
            if not send_body or length == 0:
                entry["seconds"] = round(time.monotonic() - started, 6)
                self.server.ledger.record(entry)
                return
            limit = length
            breaking = self.server.break_after is not None and self.server.ledger.claim_break()
            if breaking:
                limit = min(length, self.server.break_after)
            sent, gone = send_range(self.connection, body, first, limit, self.server.line)
            entry["bodyBytes"] = sent
            if gone:
                entry["end"] = "client gone"
            elif breaking and sent < length:
                entry["end"] = self.server.break_mode
                if self.server.break_mode == "held":
                    wait_for_client_to_leave(self.connection, self.server.hold_seconds)
            self.close_connection = entry["end"] != "complete" or self.close_connection
            entry["seconds"] = round(time.monotonic() - started, 6)
            self.server.ledger.record(entry)


def send_range(connection, body, first, count, line=None):
    """Sends `count` bytes of `body` from `first`; (bytes sent, whether the client went away)."""
    sent = 0
    out = connection.fileno()
    use_sendfile = hasattr(os, "sendfile")
    while sent < count:
        step = min(count - sent, BLOCK * 8 if line is None else PACED_SLICE)
        if line is not None:
            line.wait_for(step)
        try:
            if use_sendfile:
                n = os.sendfile(out, body.fileno(), first + sent, step)
            else:
                body.seek(first + sent)
                block = body.read(min(step, BLOCK))
                connection.sendall(block)
                n = len(block)
        except (BrokenPipeError, ConnectionResetError):
            return sent, True
        except OSError:
            if not use_sendfile:
                raise
            use_sendfile = False  # a socket or file sendfile cannot serve: copy by hand
            continue
        if n == 0:
            break
        sent += n
    return sent, False


def wait_for_client_to_leave(connection, hold_seconds):
    deadline = time.monotonic() + hold_seconds
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return
        readable, _, _ = select.select([connection], [], [], min(left, 1.0))
        if not readable:
            continue
        try:
            if not connection.recv(65536):
                return
        except OSError:
            return


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    broken = parser.add_mutually_exclusive_group()
    broken.add_argument("--cut-after", type=int, metavar="N")
    broken.add_argument("--hold-after", type=int, metavar="N")
    parser.add_argument("--hold-seconds", type=float, default=300.0)
    parser.add_argument("--rate", type=float, metavar="BYTES_PER_SECOND")
    args = parser.parse_args()

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.root = args.root
    server.ledger = Ledger(args.log)
    server.break_after = args.cut_after if args.cut_after is not None else args.hold_after
    server.break_mode = "cut" if args.cut_after is not None else "held"
    server.hold_seconds = args.hold_seconds
    server.line = Line(args.rate) if args.rate else None
    server.ledger.flush()

    def stop(signum, frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, stop)
    temporary = args.port_file + ".tmp"
    with open(temporary, "w", encoding="utf-8") as out:
        out.write("%d\n" % server.server_address[1])
    os.replace(temporary, args.port_file)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
        server.ledger.flush()
        json.dump(server.ledger.summary(), sys.stdout)
        sys.stdout.write("\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
