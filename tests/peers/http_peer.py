#!/usr/bin/python3
"""HTTP server for transfer tests, able to misbehave on purpose.

Usage: http_peer.py ROOT LOGFILE

Binds 127.0.0.1 on an ephemeral port, prints the port as the first line of stdout, then serves
until killed. Every request appends "METHOD<TAB>PATH<TAB>USER_AGENT" to LOGFILE.

Paths:
  /status/NNN                     that status with a short HTML body
  /stall                          Content-Length 1000, 100 bytes, then silence until the client closes
  /stall-headers                  reads the request, never answers
  /reset                          Content-Length 100000, 1000 bytes, then a TCP reset
  /endless                        no Content-Length, data until the client disconnects
  /drip?bytes=N&interval=MS       Content-Length N, one byte every MS milliseconds ("d", or the
        [&fill=C]                 character C: ";" makes a comment, an update-information file
                                  that offers nothing)
  /announce?length=TEXT           Content-Length TEXT (any digits, however many), then silence until
                                  the client closes
  /unsized?bytes=N                no Content-Length, N bytes, then the connection closes
  /demand-auth (used as a proxy)  407 with a Basic demand, whatever credentials come; the log line's
                                  path is "/demand-auth with credentials" or "... without credentials"
  /whole-206/PATH                 the file PATH under ROOT; asked with a Range, answered 206 with the
                                  whole file and no Content-Range (a broken server), else 200
  /break-once/PATH?at=N           the file PATH under ROOT with an ETag, honouring Range (206 with
                                  Content-Range, If-Range by the ETag); the first request for it
                                  without a Range sends N bytes of the body (half of it without
                                  "at"), then a TCP reset. Each
                                  request also logs "RANGE<TAB>/break-once/PATH<TAB>RANGE IF-RANGE"
  anything else                   the file under ROOT (403 outside ROOT, 404 when missing)

With FT_PEER_EXIT_ON_STDIN_EOF=1 the server exits when its stdin reaches end of file, so that it
dies with the test process that holds the other end of that pipe, even after a crash.
"""

import http.server
import os
import socket
import struct
import sys
import threading
import time
import urllib.parse

CHUNK = 256 * 1024


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    # Many tests connect at once; the default backlog of 5 drops connections under load.
    request_queue_size = 128

    def __init__(self, root, log_path):
        super().__init__(("127.0.0.1", 0), Handler)
        self.root = os.path.realpath(root)
        self.broken = set()  # the /break-once/ paths already broken
        self.log_lock = threading.Lock()
        self.log_file = open(log_path, "a", encoding="utf-8", errors="replace")

    def log_request_line(self, method, path, agent):
        with self.log_lock:
            self.log_file.write(f"{method}\t{path}\t{agent}\n")
            self.log_file.flush()

    def handle_error(self, request, client_address):
        # Clients that reset or vanish are the normal case for the misbehaving paths.
        exc = sys.exc_info()[1]
        if isinstance(exc, (ConnectionError, TimeoutError)):
            return
        super().handle_error(request, client_address)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FreshtrackTestPeer/1"

    def log_message(self, format, *args):  # noqa: A002 - signature of the base class
        pass

    # --- helpers -------------------------------------------------------------------------------

    def _log(self):
        self.server.log_request_line(self.command, self.path, self.headers.get("User-Agent", ""))

    def _head_only(self):
        return self.command == "HEAD"

    def _send_html(self, status, text):
        body = f"<html><body><h1>{status}</h1><p>{text}</p></body></html>\n".encode()
        if status in (204, 304):
            # These statuses forbid a body; sending one would corrupt a kept-alive connection.
            body = b""
        self.send_response(status)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not self._head_only():
            self.wfile.write(body)

    def _start_body(self, length, close=False, status=200):
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        if length is not None:
            self.send_header("Content-Length", str(length))
        if close:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()

    def _wait_for_client_close(self):
        # Blocks until the client goes away; anything it sends meanwhile is ignored.
        self.close_connection = True
        try:
            while self.connection.recv(65536):
                pass
        except OSError:
            pass

    # --- request dispatch ----------------------------------------------------------------------

    def do_GET(self):
        self._log()
        url = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(url.path)
        query = urllib.parse.parse_qs(url.query)

        if path.startswith("/status/"):
            try:
                code = int(path[len("/status/"):])
            except ValueError:
                code = 0
            if not 200 <= code <= 599:
                return self._send_html(400, "bad status code")
            return self._send_html(code, f"status {code}")
        if path == "/stall":
            return self._stall()
        if path == "/stall-headers":
            return self._wait_for_client_close()
        if path == "/reset":
            return self._reset()
        if path == "/endless":
            return self._endless()
        if path == "/drip":
            return self._drip(query)
        if path == "/announce":
            return self._announce(query)
        if path == "/unsized":
            return self._unsized(query)
        if path == "/demand-auth":
            return self._demand_auth()
        if path.startswith("/break-once/"):
            return self._break_once(path, query)
        if path.startswith("/whole-206/"):
            status = 206 if self.headers.get("Range") else 200
            return self._file(path[len("/whole-206"):], status)
        return self._file(path)

    do_HEAD = do_GET

    def do_POST(self):
        self._log()
        length = int(self.headers.get("Content-Length", "0") or "0")
        if length:
            self.rfile.read(length)
        self._send_html(405, "method not allowed")

    do_PUT = do_POST
    do_DELETE = do_POST

    # --- behaviours ----------------------------------------------------------------------------

    def _file(self, path, status=200):
        try:
            full = os.path.realpath(os.path.join(self.server.root, path.lstrip("/")))
        except ValueError:
            return self._send_html(400, "bad path")
        if os.path.commonpath([full, self.server.root]) != self.server.root:
            return self._send_html(403, "outside the served folder")
        if not os.path.isfile(full):
            return self._send_html(404, "not found")
        try:
            f = open(full, "rb")
        except OSError:
            return self._send_html(403, "cannot read")
        with f:
            size = os.fstat(f.fileno()).st_size
            self._start_body(size, status=status)
            if self._head_only():
                return
            # sendfile keeps a 1 GiB body fast and the memory flat; one chunk at a time.
            offset = 0
            while offset < size:
                sent = os.sendfile(self.connection.fileno(), f.fileno(), offset, min(CHUNK, size - offset))
                if not sent:
                    break
                offset += sent
            remaining = size - offset
            if remaining:
                # The file shrank while being served: the promised length cannot be honoured.
                self.close_connection = True

    def _demand_auth(self):
        # A proxy that keeps demanding credentials, right or wrong, to test how often we answer.
        given = "with" if self.headers.get("Proxy-Authorization") else "without"
        self.server.log_request_line("AUTH", f"/demand-auth {given} credentials", "")
        body = b"<html><body>407</body></html>\n"
        self.send_response(407)
        self.send_header("Proxy-Authenticate", 'Basic realm="test"')
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def _stall(self):
        self._start_body(1000)
        if self._head_only():
            return
        self.wfile.write(b"s" * 100)
        self._wait_for_client_close()

    def _break_once(self, path, query):
        rng = self.headers.get("Range", "")
        if_range = self.headers.get("If-Range", "")
        self.server.log_request_line("RANGE", path, f"{rng} {if_range}".strip())
        full = os.path.realpath(os.path.join(self.server.root, path[len("/break-once/"):]))
        if os.path.commonpath([full, self.server.root]) != self.server.root or not os.path.isfile(full):
            return self._send_html(404, "not found")
        with open(full, "rb") as f:
            data = f.read()
        etag = f'"{len(data)}-{int(os.stat(full).st_mtime)}"'
        start = 0
        if rng.startswith("bytes=") and rng.endswith("-") and (not if_range or if_range == etag):
            start = int(rng[len("bytes="):-1])
        if start >= len(data) and start > 0:
            return self._send_html(416, "range not satisfiable")
        self.send_response(206 if start else 200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("ETag", etag)
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(len(data) - start))
        if start:
            self.send_header("Content-Range", f"bytes {start}-{len(data) - 1}/{len(data)}")
        self.end_headers()
        if self._head_only():
            return
        with self.server.log_lock:
            first = path not in self.server.broken
            self.server.broken.add(path)
        if start == 0 and first:
            at = int(query.get("at", [str(len(data) // 2)])[0])
            self.wfile.write(data[:at])
            self.wfile.flush()
            time.sleep(0.2)
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            os.close(self.connection.detach())
            return
        self.wfile.write(data[start:])

    def _reset(self):
        self._start_body(100000, close=True)
        if self._head_only():
            return
        self.wfile.write(b"r" * 1000)
        # Let the client read the bytes first, so the reset arrives mid-body rather than racing it.
        time.sleep(0.2)
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        # Detaching closes the descriptor at once (sending the RST) even though the request's file
        # wrappers still refer to the socket object; later use of it fails harmlessly.
        os.close(self.connection.detach())

    def _endless(self):
        self._start_body(None, close=True)
        if self._head_only():
            return
        block = b"e" * CHUNK
        try:
            while True:
                self.wfile.write(block)
        except OSError:
            pass

    def _drip(self, query):
        try:
            count = int(query.get("bytes", ["10"])[0])
            interval = int(query.get("interval", ["100"])[0]) / 1000.0
        except ValueError:
            return self._send_html(400, "bad drip parameters")
        fill = query.get("fill", ["d"])[0].encode()[:1] or b"d"
        self._start_body(count)
        if self._head_only():
            return
        for _ in range(count):
            time.sleep(interval)
            self.wfile.write(fill)


    def _announce(self, query):
        length = query.get("length", ["0"])[0]
        if not length.isdigit():
            return self._send_html(400, "bad length")
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", length)
        self.end_headers()
        if self._head_only():
            return
        self.wfile.flush()
        self._wait_for_client_close()

    def _unsized(self, query):
        try:
            count = int(query.get("bytes", ["0"])[0])
        except ValueError:
            return self._send_html(400, "bad byte count")
        self._start_body(None, close=True)
        if self._head_only():
            return
        block = b"u" * CHUNK
        try:
            while count > 0:
                self.wfile.write(block[:min(count, CHUNK)])
                count -= CHUNK
        except OSError:
            pass


def exit_on_stdin_eof():
    try:
        while os.read(0, 4096):
            pass
    except OSError:
        pass
    os._exit(0)


def main():
    if len(sys.argv) != 3:
        sys.stderr.write("usage: http_peer.py ROOT LOGFILE\n")
        return 2
    server = Server(sys.argv[1], sys.argv[2])
    if os.environ.get("FT_PEER_EXIT_ON_STDIN_EOF") == "1":
        threading.Thread(target=exit_on_stdin_eof, daemon=True).start()
    sys.stdout.write(f"{server.server_address[1]}\n")
    sys.stdout.flush()
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
