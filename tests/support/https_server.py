#!/usr/bin/env python3
"""Local HTTPS server for the network tests (Python standard library and the openssl tool only).

Start:  python3 https_server.py --state DIR [--root DIR] [--verbose]

At start it makes, inside the state folder and with the openssl tool, a test CA ("ca.pem") and a
server certificate for 127.0.0.1 and localhost signed by it, plus a second CA that no test trusts
("untrusted-ca.pem") with its own server certificate. It then listens on two loopback ports chosen
by the system (port 0), one per certificate, and prints ONE line of JSON to stdout:

    {"port": 40123, "untrusted_port": 40124, "ca_file": ".../ca.pem",
     "untrusted_ca_file": ".../untrusted-ca.pem", "requests_file": ".../requests.jsonl"}

Both ports serve the same routes and write to the same request log. The server ends when its
standard input reaches end of file (so it never outlives the test that started it) or on SIGTERM.

Replies. A request is answered from the control file "routes.json" in the state folder, which
the test may rewrite at any time (write a temporary file and rename it; the server rereads it on
every request). Its form:

    {"routes": {"/api": [reply, reply, ...], "POST /other": [...], "/file.zip": {...}}}

A key is a path ("/a/b", matched with and then without its query) or a method, a blank and a path.
A value is one reply or a list of replies served in turn; a reply with "times": N serves N requests
before the next one takes over, one without "times" serves for ever, and when the list is used up
its last reply repeats. Counters start again whenever the control file changes. Reply fields, all
optional:

    status        HTTP status (200)
    content_type  Content-Type header; none when absent
    headers       extra headers, {"Name": "value"} or [["Name", "value"], ...]
    body          body as text (UTF-8)        | body_base64   body as base64
    file          body from a file under --root (streamed, never read whole)
    redirect      sets Location to this value; status 302 unless "status" is given
    delay         seconds to wait before answering
    gate          a name: the reply waits until the test opens the gate of that name (a file
                  "gate-NAME" in the state folder), so replies come in the order the test sets;
                  an opened gate stays open
    chunk_size, chunk_delay   send the body in pieces of chunk_size bytes, chunk_delay s apart
    trickle       [offset, count, seconds]: from body byte offset on, send count bytes one at a
                  time, seconds apart, then the rest as before (a download that crawls for a
                  while)
    stall         true: send the status line, headers and "stall_after" body bytes (0), then
                  send nothing more until the client gives up (a stalled reply)
    close_after   announce the whole Content-Length, send this many body bytes and close the
                  connection (a reply cut off mid-body)
    reset_after   as close_after, but the connection ends with a TCP reset (a reply torn off
                  mid-body)
    endless       true: no Content-Length; after the body, "filler" (64 KiB of blanks unless
                  given) is sent again and again until the client goes away (a body that never
                  ends)
    gzip          true: the body is sent gzip-compressed, with "Content-Encoding: gzip" whatever
                  the request asked for; with endless, the stream goes on unpacking to ever more
                  filler, about a thousand times what is sent
    times         how many requests this reply answers (see above)

A request that no route names is answered from --root: the file at that path (GET and HEAD), or
404. Paths that leave the folder are refused.

Request log. Before answering, every request is appended to "requests.jsonl" in the state folder
as one JSON object per line, in arrival order:

    {"method": "POST", "path": "/api?x=1", "port": "trusted"|"untrusted",
     "time": 1700000000.25,                              # arrival, seconds since the epoch
     "headers": [["Host", "127.0.0.1:40123"], ...],     # in the order sent
     "head_base64": "...",                               # request line and headers, byte for byte
     "body_base64": "..."}

Connection log. Every accepted connection, before its TLS handshake, adds its port's name
("trusted" or "untrusted") as one line to "connections.log" in the state folder, so a test can
count attempts that never got as far as a request (a client that refuses the certificate).

tests/support/testhttpsserver.h wraps all of this for Qt tests.
"""

import argparse
import base64
import fcntl
import gzip
import http.server
import json
import os
import signal
import socket
import ssl
import struct
import subprocess
import sys
import termios
import threading
import time
import zlib

STOP = threading.Event()


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_ca_and_server(state, name, common_name):
    """Makes NAME-ca.pem/.key and a server certificate NAME-server.pem/.key for 127.0.0.1."""
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", f"{name}ca.key", "-out", f"{name}ca.pem", "-days", "3",
            "-subj", f"/CN={common_name}",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=state)
    openssl("req", *ec, "-keyout", f"{name}server.key", "-out", f"{name}server.csr",
            "-subj", "/CN=127.0.0.1", cwd=state)
    ext = os.path.join(state, f"{name}server.ext")
    with open(ext, "w") as f:
        f.write("basicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    serial = "0x" + os.urandom(8).hex()
    openssl("x509", "-req", "-in", f"{name}server.csr", "-CA", f"{name}ca.pem",
            "-CAkey", f"{name}ca.key", "-set_serial", serial, "-days", "2",
            "-out", f"{name}server.pem", "-extfile", ext, cwd=state)


class Routes:
    """The control file, reread on every request, with per-route counters."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.stamp = None
        self.routes = {}
        self.counters = {}

    def _reload(self):
        try:
            st = os.stat(self.path)
            stamp = (st.st_mtime_ns, st.st_size, st.st_ino)
        except FileNotFoundError:
            stamp = None
        if stamp == self.stamp:
            return
        self.stamp = stamp
        self.counters = {}
        self.routes = {}
        if stamp is not None:
            with open(self.path, "rb") as f:
                self.routes = json.loads(f.read() or b"{}").get("routes", {})

    def take(self, method, path):
        """Returns the reply for this request (a dict) or None."""
        with self.lock:
            self._reload()
            bare = path.split("?", 1)[0]
            for key in (f"{method} {path}", path, f"{method} {bare}", bare):
                if key in self.routes:
                    break
            else:
                return None
            replies = self.routes[key]
            if isinstance(replies, dict):
                replies = [replies]
            if not replies:
                return None
            served = self.counters.get(key, 0)
            self.counters[key] = served + 1
            for reply in replies:
                times = reply.get("times")
                if times is None:
                    return reply
                if served < times:
                    return reply
                served -= times
            return replies[-1]


class RecordingReader:
    """Wraps the connection's reader and keeps the bytes of the current request's head."""

    def __init__(self, raw):
        self.raw = raw
        self.head = bytearray()
        self.recording = True

    def readline(self, *args):
        line = self.raw.readline(*args)
        if self.recording:
            self.head += line
        return line

    def read(self, *args):
        return self.raw.read(*args)

    def __getattr__(self, name):
        return getattr(self.raw, name)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "InstallerTestServer/1"
    sys_version = ""

    def setup(self):
        super().setup()
        self.rfile = RecordingReader(self.rfile)

    def handle_one_request(self):
        self.rfile.head = bytearray()
        self.rfile.recording = True
        super().handle_one_request()

    def log_message(self, fmt, *args):
        if self.server.options.verbose:
            sys.stderr.write("https_server: " + (fmt % args) + "\n")

    def _read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = bytearray()
            while True:
                size = int(self.rfile.readline().split(b";", 1)[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return bytes(body)
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _record(self, body):
        entry = {
            "method": self.command,
            "path": self.path,
            "port": self.server.port_name,
            "time": time.time(),
            "headers": [[k, v] for k, v in self.headers.raw_items()],
            "head_base64": base64.b64encode(bytes(self.rfile.head)).decode("ascii"),
            "body_base64": base64.b64encode(body).decode("ascii"),
        }
        line = (json.dumps(entry) + "\n").encode("utf-8")
        with self.server.log_lock:
            with open(self.server.requests_file, "ab") as f:
                f.write(line)
                f.flush()

    def _file_path(self, name):
        root = self.server.options.root
        if not root:
            return None
        name = name.split("?", 1)[0].lstrip("/")
        path = os.path.realpath(os.path.join(root, name))
        base = os.path.realpath(root)
        if path != base and not path.startswith(base + os.sep):
            return None
        return path if os.path.isfile(path) else None

    def _handle(self):
        self.rfile.recording = False
        body = self._read_body()
        self._record(body)
        reply = self.server.routes.take(self.command, self.path)
        if reply is None:
            path = self._file_path(self.path)
            if path is None or self.command not in ("GET", "HEAD"):
                reply = {"status": 404, "content_type": "text/plain", "body": "not found\n"}
            else:
                reply = {"status": 200, "content_type": "application/octet-stream",
                         "file": os.path.relpath(path, self.server.options.root)}
        self._answer(reply)

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = _handle

    def do_HEAD(self):
        self._handle()

    def _wait(self, seconds):
        return not STOP.wait(seconds)

    def _answer(self, reply):
        if reply.get("gate"):
            gate = os.path.join(os.path.dirname(self.server.routes.path), "gate-" + reply["gate"])
            while not os.path.exists(gate):
                if not self._wait(0.01):
                    return
        if reply.get("delay"):
            if not self._wait(float(reply["delay"])):
                return
        status = int(reply.get("status", 302 if "redirect" in reply else 200))
        endless = bool(reply.get("endless"))
        packed = bool(reply.get("gzip"))
        if "file" in reply and not packed and not endless:
            path = self._file_path(reply["file"])
            source = open(path, "rb") if path else None
            length = os.path.getsize(path) if path else 0
        else:
            if "file" in reply:
                path = self._file_path(reply["file"])
                with open(path, "rb") as f:
                    data = f.read()
            elif "body_base64" in reply:
                data = base64.b64decode(reply["body_base64"])
            else:
                data = reply.get("body", "").encode("utf-8")
            if packed and not endless:
                data = gzip.compress(data)
            source = None
            length = len(data)
        try:
            self.send_response(status)
            if "content_type" in reply:
                self.send_header("Content-Type", reply["content_type"])
            if "redirect" in reply:
                self.send_header("Location", reply["redirect"])
            headers = reply.get("headers", {})
            for k, v in (headers.items() if isinstance(headers, dict) else headers):
                self.send_header(k, v)
            if packed:
                self.send_header("Content-Encoding", "gzip")
            if not endless:
                self.send_header("Content-Length", str(length))
            reset = reply.get("reset_after")
            cut = reply.get("close_after") if reset is None else reset
            stall = reply.get("stall")
            if cut is not None or stall or endless:
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            if self.command == "HEAD":
                return
            if endless:
                self._send_endless(data, reply.get("filler"), packed)
                return
            limit = length
            if cut is not None:
                limit = min(int(cut), length)
            elif stall:
                limit = min(int(reply.get("stall_after", 0)), length)
            chunk = int(reply.get("chunk_size", 64 * 1024))
            pause = float(reply.get("chunk_delay", 0))
            trickle_from, trickle_count, trickle_pause = reply.get("trickle", [limit, 0, 0])
            sent = 0
            while sent < limit:
                n = min(chunk, limit - sent)
                crawling = trickle_from <= sent < trickle_from + trickle_count
                if crawling:
                    n = 1
                elif sent < trickle_from:
                    n = min(n, trickle_from - sent)
                piece = source.read(n) if source else data[sent:sent + n]
                if not piece:
                    break
                self.wfile.write(piece)
                self.wfile.flush()
                sent += len(piece)
                if crawling and not self._wait(float(trickle_pause)):
                    return
                if pause and sent < limit and not self._wait(pause):
                    return
            if reset is not None:
                self._reset()
                return
            if stall:
                # Keep the connection open and silent until the client gives up or we stop.
                while not STOP.is_set():
                    try:
                        self.connection.settimeout(0.2)
                        if self.connection.recv(1) == b"":
                            break
                    except socket.timeout:
                        continue
                    except OSError:
                        break
        finally:
            if source:
                source.close()


    def _send_endless(self, head, filler, packed):
        """Sends head, then filler again and again until the client goes away or we stop."""
        filler = filler.encode("utf-8") if filler else b" "
        packer = zlib.compressobj(9, zlib.DEFLATED, 31) if packed else None
        # Many pieces of filler per write; packed, the stream unpacks to about a thousand times
        # what crosses the wire.
        filler = filler * max(1, (1 << (20 if packer else 16)) // len(filler))
        piece = head
        while not STOP.is_set():
            if packer:
                piece = packer.compress(piece) + packer.flush(zlib.Z_SYNC_FLUSH)
            if piece:
                self.wfile.write(piece)
                self.wfile.flush()
            piece = filler

    def _reset(self):
        """Ends the connection with a TCP reset instead of an orderly close, once the client has
        received what was sent (a reset throws away what is still on its way)."""
        while not STOP.is_set():
            queued = fcntl.ioctl(self.connection.fileno(), termios.TIOCOUTQ, b"\0\0\0\0")
            if struct.unpack("i", queued)[0] == 0:
                break
            STOP.wait(0.01)
        # And a moment for the client to read it before the reset reaches it, also on a loaded
        # machine.
        STOP.wait(1.0)
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()
        # Nothing more goes out on this connection; the handler's own flush and close find an
        # empty buffer.
        self.wfile = open(os.devnull, "wb")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port_name, context, options, routes, requests_file, log_lock):
        super().__init__(("127.0.0.1", 0), Handler)
        self.port_name = port_name
        self.context = context
        self.options = options
        self.routes = routes
        self.requests_file = requests_file
        self.log_lock = log_lock

    def get_request(self):
        sock, addr = self.socket.accept()
        with self.log_lock:
            with open(os.path.join(os.path.dirname(self.requests_file), "connections.log"),
                      "a") as f:
                f.write(self.port_name + "\n")
        # The handshake runs in the handler's thread, so a client that refuses our certificate
        # or never finishes the handshake does not hold up other connections.
        return self.context.wrap_socket(sock, server_side=True,
                                        do_handshake_on_connect=False), addr

    def handle_error(self, request, client_address):
        err = sys.exc_info()[1]
        if isinstance(err, (ssl.SSLError, ConnectionError, TimeoutError, BrokenPipeError)):
            return
        super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--state", required=True)
    parser.add_argument("--root", default="")
    parser.add_argument("--verbose", action="store_true")
    options = parser.parse_args()
    state = os.path.abspath(options.state)
    os.makedirs(state, exist_ok=True)
    if options.root:
        options.root = os.path.abspath(options.root)

    try:
        make_ca_and_server(state, "", "Installer Test CA")
        make_ca_and_server(state, "untrusted-", "Untrusted Test CA")
    except subprocess.CalledProcessError as e:
        sys.stderr.write("https_server: openssl failed: %s\n" % e.stderr.decode(errors="replace"))
        return 1

    routes = Routes(os.path.join(state, "routes.json"))
    requests_file = os.path.join(state, "requests.jsonl")
    open(requests_file, "wb").close()
    log_lock = threading.Lock()

    servers = []
    for port_name, prefix in (("trusted", ""), ("untrusted", "untrusted-")):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(os.path.join(state, f"{prefix}server.pem"),
                            os.path.join(state, f"{prefix}server.key"))
        servers.append(Server(port_name, ctx, options, routes, requests_file, log_lock))

    for server in servers:
        threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1},
                         daemon=True).start()

    print(json.dumps({
        "port": servers[0].server_address[1],
        "untrusted_port": servers[1].server_address[1],
        "ca_file": os.path.join(state, "ca.pem"),
        "untrusted_ca_file": os.path.join(state, "untrusted-ca.pem"),
        "requests_file": requests_file,
    }), flush=True)

    signal.signal(signal.SIGTERM, lambda *_: STOP.set())
    # End with the parent: QProcess keeps our standard input open while the test runs.
    threading.Thread(target=lambda: (sys.stdin.buffer.read(), STOP.set()), daemon=True).start()
    while not STOP.wait(0.5):
        pass
    for server in servers:
        server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
