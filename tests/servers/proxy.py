#!/usr/bin/env python3
"""Loopback HTTP proxy for tests: tunnels CONNECT and forwards absolute-form plain HTTP requests.

    proxy.py --log forwarded.jsonl [--host 127.0.0.1] [--port 0]

Prints the bound port on the first line of standard output, then serves until killed. Every
request it forwards is appended to the log file, before it is forwarded, as one JSON line:
    {"method": "CONNECT", "target": "127.0.0.1:4443"}
    {"method": "GET", "target": "http://127.0.0.1:8080/path"}
From C++, use halverd::testing::ProxyServer (tests/testing/test_servers.h).
"""

import argparse
import json
import os
import select
import socket
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def record(self):
        with self.server.log_lock:
            with open(self.server.log_path, "a", encoding="utf-8") as log:
                log.write(json.dumps({"method": self.command, "target": self.path}) + "\n")

    def do_CONNECT(self):
        self.record()
        host, _, port = self.path.rpartition(":")
        try:
            upstream = socket.create_connection((host, int(port)), timeout=10)
        except (OSError, ValueError):
            self.send_error(502)
            return
        self.send_response(200, "Connection established")
        self.end_headers()
        self.close_connection = True
        self.relay(self.connection, upstream)

    def do_GET(self):
        self.record()
        url = urllib.parse.urlsplit(self.path)
        if url.scheme != "http" or not url.hostname:
            self.send_error(400)
            return
        try:
            upstream = socket.create_connection((url.hostname, url.port or 80), timeout=10)
        except OSError:
            self.send_error(502)
            return
        target = url.path or "/"
        if url.query:
            target += "?" + url.query
        lines = [f"GET {target} HTTP/1.1"]
        for name, value in self.headers.items():
            if name.lower() not in ("proxy-connection", "connection"):
                lines.append(f"{name}: {value}")
        lines.append("Connection: close")
        upstream.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
        self.close_connection = True
        self.relay(self.connection, upstream)

    @staticmethod
    def relay(client, upstream):
        sockets = [client, upstream]
        try:
            while True:
                readable, _, _ = select.select(sockets, [], [], 30)
                if not readable:
                    return
                for sock in readable:
                    data = sock.recv(65536)
                    if not data:
                        return
                    (upstream if sock is client else client).sendall(data)
        except OSError:
            pass
        finally:
            upstream.close()


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, log_path):
        super().__init__(address, Handler)
        self.log_path = log_path
        self.log_lock = threading.Lock()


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
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    server = Server((args.host, args.port), args.log)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
