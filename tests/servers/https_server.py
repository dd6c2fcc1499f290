#!/usr/bin/env python3
"""Loopback HTTPS server for tests, scripted per path.

    https_server.py --routes routes.json --log requests.jsonl
                    [--host 127.0.0.1] [--port 0] [--cert PEM --key PEM] [--plain]

Prints the bound port on the first line of standard output, then serves until killed.
By default it presents tests/fixtures/tls/server.pem (signed by tests/fixtures/tls/ca.pem);
--plain serves plain HTTP instead. From C++, use halverd::testing::HttpsServer
(tests/testing/test_servers.h), which writes the files and reads the log for you.

The routes file is read again for every request, so a test may rewrite it between requests.
It is one JSON object mapping a path to a response; the path with its query is looked up first,
then the path alone; anything else is answered 404. A response:

    {"status": 200, "reason": "OK",             # reason defaults to the standard phrase
     "headers": [["Content-Type", "application/json"]],
     "body": "text" | "body_base64": "...",       # default empty
     "chunked": false,      # Transfer-Encoding: chunked, one HTTP chunk per piece
     "chunk_size": 0,       # split the body into pieces of this size (0: one piece)
     "chunk_delay": 0.0,    # seconds to wait before each piece after the first
     "delay": 0.0,          # seconds to wait before sending the status line
     "content_length": "..."  # send this Content-Length value verbatim; null: send none and
    }                         # close the connection to end the body

Every request is appended to the log file, before it is answered, as one JSON line:
    {"method": "GET", "path": "/x?y=1", "headers": [["Host", "..."], ...]}
"""

import argparse
import base64
import json
import os
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "tls")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "halverd-test-server"
    sys_version = ""

    def setup(self):
        super().setup()
        if isinstance(self.connection, ssl.SSLSocket):
            self.connection.settimeout(10)
            try:
                self.connection.do_handshake()
            except (ssl.SSLError, OSError):
                # A client that refuses our certificate ends here; nothing to answer.
                self.close_connection = True
                self.rfile = open(os.devnull, "rb")
                return
            self.connection.settimeout(None)

    def log_message(self, format, *args):  # keep test output quiet
        pass

    def record(self):
        entry = {"method": self.command, "path": self.path,
                 "headers": [[k, v] for k, v in self.headers.items()]}
        with self.server.log_lock:
            with open(self.server.log_path, "a", encoding="utf-8") as log:
                log.write(json.dumps(entry) + "\n")

    def route(self):
        try:
            with open(self.server.routes_path, encoding="utf-8") as f:
                routes = json.load(f)
        except (OSError, ValueError):
            routes = {}
        return routes.get(self.path) or routes.get(self.path.split("?", 1)[0])

    def do_GET(self):
        self.record()
        route = self.route() or {"status": 404, "body": "not found"}
        if "body_base64" in route:
            body = base64.b64decode(route["body_base64"])
        else:
            body = route.get("body", "").encode("utf-8")
        time.sleep(route.get("delay", 0))

        status = route.get("status", 200)
        self.send_response_only(status, route.get("reason"))
        headers = route.get("headers", [])
        for name, value in headers:
            self.send_header(name, value)
        chunked = route.get("chunked", False)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif "content_length" in route:
            if route["content_length"] is not None:
                self.send_header("Content-Length", str(route["content_length"]))
        elif status >= 200 and status not in (204, 304):
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

        size = route.get("chunk_size", 0) or len(body) or 1
        pieces = [body[i:i + size] for i in range(0, len(body), size)]
        try:
            for index, piece in enumerate(pieces):
                if index:
                    time.sleep(route.get("chunk_delay", 0))
                if chunked:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                else:
                    self.wfile.write(piece)
                self.wfile.flush()
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
                self.wfile.flush()
        except OSError:
            pass  # the client gave up (a time-out under test)


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, context, routes_path, log_path):
        super().__init__(address, Handler)
        self.context = context
        self.routes_path = routes_path
        self.log_path = log_path
        self.log_lock = threading.Lock()

    def get_request(self):
        sock, address = self.socket.accept()
        if self.context is not None:
            # The handshake runs on the request's thread (Handler.setup), so a stalled client
            # cannot block the accepting loop.
            sock = self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, address


def exit_with_parent():
    """Ends this process when the test that started it is gone, even if it crashed."""
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


def main():
    threading.Thread(target=exit_with_parent, daemon=True).start()
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert", default=os.path.join(FIXTURES, "server.pem"))
    parser.add_argument("--key", default=os.path.join(FIXTURES, "server-key.pem"))
    parser.add_argument("--plain", action="store_true")
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()

    context = None
    if not args.plain:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    server = Server((args.host, args.port), context, args.routes, args.log)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
