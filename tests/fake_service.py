#!/usr/bin/env python3
"""A loopback HTTPS service that plays scripted answers and records every
request, reached through CONNECT proxies so that the checker's compiled-in
origin is used unchanged.

usage: fake_service.py upload-tests --state DIR --build BUILD_DIR
  (runs the Upload* unit tests under Wine against the service)
"""
import base64
import gzip
import http.server
import json
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

import wine
from pki import SERVICE_HOST, UNTRUSTED_HOST

WRONG_NAME_HOST = "wrongname.tamvex.example"
STORED = b'{"state":"stored","id":"x"}'


class Service:
    """Scripted answers by path; every request recorded."""

    def __init__(self, pki):
        self.lock = threading.Lock()
        self.requests = {}       # path -> list of records
        self.mode = "stored"     # the answer for the real upload path
        self.good = self._serve(pki / "server.pem", pki / "server.key")
        self.untrusted = self._serve(pki / "untrusted.pem", pki / "untrusted.key")
        self.proxy = self._proxy()
        # Wine pools tunnels by proxy address: a proxy of their own keeps the
        # certificate tests from reusing a tunnel to the good server.
        self.spare_proxies = [self._proxy() for _ in range(2)]

    def records(self, path):
        with self.lock:
            return list(self.requests.get(path, []))

    def all_records(self):
        with self.lock:
            return [r for records in self.requests.values() for r in records]

    def clear(self):
        with self.lock:
            self.requests.clear()

    def _serve(self, cert, key):
        service = self
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)

        class Handler(ServiceHandler):
            pass
        Handler.service = service
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        server.daemon_threads = True
        server.socket = context.wrap_socket(server.socket, server_side=True)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        return server

    def _proxy(self):
        service = self

        class Handler(ProxyHandler):
            pass
        Handler.service = service
        server = ThreadingTCPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        return server

    def backend(self, host):
        if host in (SERVICE_HOST, WRONG_NAME_HOST):
            return self.good.server_address
        if host == UNTRUSTED_HOST:
            return self.untrusted.server_address
        return None

    def proxy_url(self):
        return f"http://127.0.0.1:{self.proxy.server_address[1]}"

    def stop(self):
        for server in (self.good, self.untrusted, self.proxy, *self.spare_proxies):
            server.shutdown()
            server.server_close()


class ThreadingTCPServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class ServiceHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    service = None

    def log_message(self, *args):
        pass

    def _path(self):
        # Through a tunnel the request line may carry the absolute form.
        parsed = urllib.parse.urlsplit(self.path)
        return parsed.path + ("?" + parsed.query if parsed.query else "")

    def _answer(self, status, body=b"", headers=()):
        compressed = "gzip" in self.headers.get("Accept-Encoding", "")
        if compressed and body:
            body = gzip.compress(body)
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if compressed and body:
            self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self._path()
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(path).query)
        if not path.startswith("/log?"):
            self._answer(404)
            return
        body = json.dumps(self.service.records(query["path"][0])).encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        path = self._path()
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        record = {
            "method": self.command,
            "path": path,
            "headers": [[k.lower(), v] for k, v in self.headers.items()],
            "body": base64.b64encode(body).decode(),
        }
        with self.service.lock:
            earlier = len(self.service.requests.get(path, []))
            self.service.requests.setdefault(path, []).append(record)
        parts = path.split("/")
        scenario = parts[2] if len(parts) > 2 and parts[1] == "t" else self.service.mode
        self._play(scenario, earlier)

    def _play(self, scenario, earlier):
        if scenario == "stored" or scenario == "gzip":
            return self._answer(200, STORED)
        if scenario == "capital":
            return self._answer(200, b'{"state":"Stored"}')
        if scenario == "created":
            return self._answer(201, STORED)
        if scenario == "redirect":
            return self._answer(302, STORED, [("Location", f"https://{SERVICE_HOST}/t/stored/moved")])
        if scenario == "notfound":
            return self._answer(404, b'{"error":"not found"}')
        if scenario == "flaky":
            return self._answer(503 if earlier == 0 else 200, STORED)
        if scenario == "down":
            return self._answer(503, b'{"state":"stored"}')
        if scenario == "open":
            return self._answer(200, b'{"state":"stored","pad":"' + b"x" * 4000 + b'"}')
        if scenario == "trailing":
            return self._answer(200, b'{"state":"stored"}\n{"more":1} garbage')
        if scenario == "slow":
            time.sleep(5)
            return self._answer(200, STORED)
        if scenario == "drop":
            self.close_connection = True
            return False
        if scenario in ("trickle-body", "stall-body", "trickle-head"):
            return self._trickle(scenario)
        return self._answer(500)

    def _trickle(self, scenario, seconds=40):
        """An answer that never completes: a body that trickles or stalls
        after its first bytes, or a head that trickles. Ends when the client
        hangs up or after `seconds`."""
        self.close_connection = True
        head = (b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                b"Content-Length: 100000\r\n\r\n")
        try:
            if scenario == "trickle-head":
                for byte in head:
                    self.wfile.write(bytes([byte]))
                    time.sleep(1)
                return False
            self.wfile.write(head + b'{"state":"stored"')
            for _ in range(seconds):
                time.sleep(1)
                if scenario == "trickle-body":
                    self.wfile.write(b" ")
        except OSError:
            pass
        return False


def read_head(connection):
    """Reads a request head byte by byte, so nothing after it is consumed."""
    head = b""
    while not head.endswith(b"\r\n\r\n"):
        byte = connection.recv(1)
        if not byte:
            return ""
        head += byte
    return head[:-4].decode("latin-1")


class ProxyHandler(socketserver.BaseRequestHandler):
    """A CONNECT proxy that tunnels the test hosts to the loopback servers."""
    service = None

    def handle(self):
        connection = self.request
        head = read_head(connection)
        if not head:
            return
        method, target = (head.split("\r\n")[0].split() + ["", ""])[:2]
        backend = self.service.backend(target.rsplit(":", 1)[0])
        if method != "CONNECT" or backend is None:
            connection.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        upstream = socket.create_connection(backend)
        connection.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self._pipe(connection, upstream)

    @staticmethod
    def _pipe(a, b):
        def copy(source, target):
            try:
                while True:
                    data = source.recv(65536)
                    if not data:
                        break
                    target.sendall(data)
            except OSError:
                pass
            finally:
                try:
                    target.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
        other = threading.Thread(target=copy, args=(b, a), daemon=True)
        other.start()
        copy(a, b)
        other.join()
        b.close()


def upload_tests(args):
    service = Service(args.state / "pki")
    try:
        result = wine.run_wine(args.state, ["wine", args.unit_tests, "--gtest_filter=Upload*"],
                          check=False, PC_CHECK_TEST_PROXY=service.proxy_url(),
                          PC_CHECK_TEST_SPARE_PROXIES=",".join(
                              f"http://127.0.0.1:{p.server_address[1]}"
                              for p in service.spare_proxies))
        print(result.output)
        return result.returncode
    finally:
        service.stop()




def main(argv):
    args = wine.parse_args(argv)
    if args.command != "upload-tests":
        print("usage: fake_service.py upload-tests --state DIR --build BUILD_DIR",
              file=sys.stderr)
        return 2
    return upload_tests(args)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
