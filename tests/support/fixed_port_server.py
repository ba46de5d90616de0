#!/usr/bin/env python3
"""The local HTTPS server of https_server.py on a port and a CA fixed in advance.

The program as a whole can only be tested or demonstrated against a server whose address and CA
were compiled into it (INSTALLER_DOWNLOAD_HOST, INSTALLER_EXTRA_CA_FILE). This script makes that
CA ahead of the build and later serves on the agreed port with a certificate signed by it. Routes
("routes.json") and the request log ("requests.jsonl") work as described in https_server.py.

    fixed_port_server.py make-ca DIR            DIR/ca.pem and DIR/ca.key, unless they exist
    fixed_port_server.py free-port [SEED]       prints a loopback port in 20000-29999 that is free
                                                now; SEED (a text) picks where the search starts
    fixed_port_server.py serve --ca-dir DIR --port N --state DIR [--root DIR] [--detach-stdin]
                                                serves on 127.0.0.1:N and prints one JSON line;
                                                ends at end of standard input (unless
                                                --detach-stdin) or on SIGTERM

Python standard library and the openssl tool only. Traffic stays on 127.0.0.1.
"""

import argparse
import hashlib
import http.server
import json
import os
import signal
import socket
import ssl
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import https_server  # noqa: E402  (shares the request handler, routes and request log)


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


EC = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]


def make_ca(folder):
    """A CA for one build folder. It outlives many test runs, so it is valid for ten years; its
    key never leaves the build folder and only ever signs certificates for 127.0.0.1."""
    os.makedirs(folder, exist_ok=True)
    if os.path.exists(os.path.join(folder, "ca.pem")) and \
            os.path.exists(os.path.join(folder, "ca.key")):
        return
    openssl("req", "-x509", *EC, "-keyout", "ca.key", "-out", "ca.pem", "-days", "3650",
            "-subj", "/CN=Marrowgleam Installer Loopback CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    os.chmod(os.path.join(folder, "ca.key"), 0o600)


def make_server_certificate(ca_folder, state):
    """A fresh certificate for 127.0.0.1 signed by the CA, valid for two days."""
    ca_pem = os.path.join(ca_folder, "ca.pem")
    ca_key = os.path.join(ca_folder, "ca.key")
    openssl("req", *EC, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1",
            cwd=state)
    with open(os.path.join(state, "server.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", ca_pem, "-CAkey", ca_key,
            "-set_serial", "0x" + os.urandom(8).hex(), "-days", "2", "-out", "server.pem",
            "-extfile", "server.ext", cwd=state)


def port_is_free(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


def free_port(seed):
    # Below the kernel's range for outgoing connections, so no client grabs it in the meantime.
    start = int.from_bytes(hashlib.sha256(seed.encode()).digest()[:4], "big") % 10000
    for i in range(10000):
        port = 20000 + (start + i) % 10000
        if port_is_free(port):
            return port
    raise SystemExit("no free port in 20000-29999")


class FixedPortServer(https_server.Server):
    def __init__(self, port, context, options, routes, requests_file, log_lock):
        # Bind to the agreed port instead of one the system picks; the rest is the shared server.
        http.server.ThreadingHTTPServer.__init__(self, ("127.0.0.1", port), https_server.Handler)
        self.port_name = "trusted"
        self.context = context
        self.options = options
        self.routes = routes
        self.requests_file = requests_file
        self.log_lock = log_lock


def serve(options):
    state = os.path.abspath(options.state)
    os.makedirs(state, exist_ok=True)
    options.root = os.path.abspath(options.root) if options.root else ""
    try:
        make_server_certificate(os.path.abspath(options.ca_dir), state)
    except subprocess.CalledProcessError as e:
        sys.stderr.write("fixed_port_server: openssl failed: %s\n"
                         % e.stderr.decode(errors="replace"))
        return 1

    routes = https_server.Routes(os.path.join(state, "routes.json"))
    requests_file = os.path.join(state, "requests.jsonl")
    open(requests_file, "wb").close()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(state, "server.pem"), os.path.join(state, "server.key"))
    try:
        server = FixedPortServer(options.port, context, options, routes, requests_file,
                                 threading.Lock())
    except OSError as e:
        sys.stderr.write("fixed_port_server: cannot listen on 127.0.0.1:%d: %s\n"
                         % (options.port, e))
        return 1
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1},
                     daemon=True).start()
    print(json.dumps({"port": options.port,
                      "ca_file": os.path.join(os.path.abspath(options.ca_dir), "ca.pem"),
                      "requests_file": requests_file}), flush=True)

    stop = https_server.STOP
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    if not options.detach_stdin:
        threading.Thread(target=lambda: (sys.stdin.buffer.read(), stop.set()),
                         daemon=True).start()
    while not stop.wait(0.5):
        pass
    server.shutdown()
    return 0


def main():
    parser = argparse.ArgumentParser()
    commands = parser.add_subparsers(dest="command", required=True)
    make = commands.add_parser("make-ca")
    make.add_argument("folder")
    port = commands.add_parser("free-port")
    port.add_argument("seed", nargs="?", default="")
    run = commands.add_parser("serve")
    run.add_argument("--ca-dir", required=True)
    run.add_argument("--port", type=int, required=True)
    run.add_argument("--state", required=True)
    run.add_argument("--root", default="")
    run.add_argument("--verbose", action="store_true")
    run.add_argument("--detach-stdin", action="store_true")
    options = parser.parse_args()

    if options.command == "make-ca":
        make_ca(os.path.abspath(options.folder))
        return 0
    if options.command == "free-port":
        print(free_port(options.seed))
        return 0
    return serve(options)


if __name__ == "__main__":
    sys.exit(main())
