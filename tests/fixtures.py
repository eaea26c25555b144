#!/usr/bin/env python3
"""Test fixtures on the Linux side.

- a Wine prefix of the test run's own, with a stand-in powershell.exe, a
  recording browser and a test CA among the prefix's trusted roots;
- a loopback HTTPS service that plays scripted answers and records every
  request, reached through CONNECT proxies so the shipped origin is used
  unchanged.

Commands: setup, teardown, upload-tests (runs the Upload* unit tests against
the service), demo (one normal run of the shipped executable, reported).
"""
import argparse
import base64
import getpass
import glob
import gzip
import hashlib
import http.client
import http.server
import json
import os
import shutil
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from pathlib import Path

SERVICE_HOST = "pc-check.tamvex.example"
WRONG_NAME_HOST = "wrongname.tamvex.example"
UNTRUSTED_HOST = "untrusted.tamvex.example"
STORED = b'{"state":"stored","id":"x"}'


ROOT = Path(__file__).resolve().parent.parent


def parse_args_known(argv):
    """The fixture options, and whatever else is left for the caller."""
    args, rest = make_parser().parse_known_args(argv)
    return resolve(args), rest


def parse_args(argv):
    return resolve(make_parser().parse_args(argv))


def make_parser():
    parser = argparse.ArgumentParser()
    parser.add_argument("command", nargs="?")
    parser.add_argument("--state", required=True, type=Path)
    parser.add_argument("--build", required=True, type=Path, help="the Windows build tree")
    parser.add_argument("--exe", type=Path, default=ROOT / "dist/pc-check.exe")
    parser.add_argument("--service", type=Path, default=ROOT / "dist/pc-check-service")
    parser.add_argument("--inventory", type=Path, help="demo: what PowerShell prints")
    return parser


def resolve(args):
    """The test programs, from where the build puts them."""
    args.state = args.state.resolve()
    args.build = args.build.resolve()
    args.standin = args.build / "tests/standin.exe"
    args.trust_ca = args.build / "tests/trust-ca.exe"
    args.unit_tests = args.build / "tests/unit-tests.exe"
    args.marker = args.build / "tests/marker.dll"
    return args


def wine_env(state, **extra):
    """The environment for Wine in the test prefix; a value of None removes
    that variable."""
    env = dict(os.environ)
    env.update(WINEPREFIX=str(state / "prefix"), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=")
    env.update(extra)
    return {name: value for name, value in env.items() if value is not None}


def windows_path(path):
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def run(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


def run_wine(state, command, check=True, **extra_env):
    """Runs a Wine command with its output in a file, never a pipe: Wine's
    long-lived helpers inherit the handles and would hold a pipe open."""
    log = state / "wine-output.log"
    with open(log, "ab") as out:
        start = out.tell()
        result = subprocess.run(command, env=wine_env(state, **extra_env),
                                stdin=subprocess.DEVNULL, stdout=out, stderr=out)
    with open(log, "rb") as out:
        out.seek(start)
        result.output = out.read().decode("utf-8", "replace")
    if check and result.returncode != 0:
        raise SystemExit(f"{command} failed ({result.returncode}):\n{result.output}")
    return result


# ---- Wine prefix ---------------------------------------------------------

def powershell_path(state):
    return state / "prefix/drive_c/windows/system32/WindowsPowerShell/v1.0/powershell.exe"


def browser_log(state):
    return state / "browser.log"


def browser_links(state, count=1, seconds=10):
    """The links the recording browser was started with, once `count` have
    come or the time is up: the shell starts the browser without waiting."""
    log = browser_log(state)
    for _ in range(int(seconds * 10)):
        if log.exists() and len(log.read_text().split()) >= count:
            break
        time.sleep(0.1)
    return log.read_text().split() if log.exists() else []


def scan_file(state):
    """Where the program keeps last-scan.json in the test prefix."""
    return (state / "prefix/drive_c/users" / getpass.getuser() /
            "AppData/Local/TamVexChecker/last-scan.json")


def make_pki(pki):
    pki.mkdir(parents=True, exist_ok=True)
    openssl = ["openssl"]
    def req(*extra):
        run(openssl + ["req", "-newkey", "rsa:2048", "-nodes", "-days", "30", *extra],
            cwd=pki, capture_output=True)
    req("-x509", "-keyout", "ca.key", "-out", "ca.pem", "-subj", "/CN=pc-check test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    req("-keyout", "server.key", "-out", "server.csr", "-subj", f"/CN={SERVICE_HOST}")
    (pki / "server.ext").write_text(
        f"subjectAltName=DNS:{SERVICE_HOST}\nbasicConstraints=CA:FALSE\n"
        "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
    run(openssl + ["x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                   "-CAcreateserial", "-out", "server.pem", "-days", "30",
                   "-extfile", "server.ext"], cwd=pki, capture_output=True)
    req("-x509", "-keyout", "untrusted.key", "-out", "untrusted.pem",
        "-subj", f"/CN={UNTRUSTED_HOST}", "-addext", f"subjectAltName=DNS:{UNTRUSTED_HOST}")
    run(openssl + ["x509", "-in", "ca.pem", "-outform", "der", "-out", "ca.der"], cwd=pki)


def setup(args):
    state = args.state
    teardown(args)
    shutil.rmtree(state, ignore_errors=True)
    state.mkdir(parents=True)
    # wineboot complains about the missing 32-bit side but sets up the prefix.
    run_wine(state, ["wine", "wineboot", "--init"], check=False)
    run_wine(state, ["wineserver", "-w"])
    if not (state / "prefix/system.reg").exists():
        raise SystemExit("wineboot did not create the prefix")
    run_wine(state, ["wineserver", "-p"])
    run_wine(state, ["wine", "reg", "add", "HKCU\\Software\\Wine\\WineDbg", "/v",
                     "ShowCrashDialog", "/t", "REG_DWORD", "/d", "0", "/f"])
    make_pki(state / "pki")
    run_wine(state, ["wine", args.trust_ca, windows_path(state / "pki/ca.der")])
    target = powershell_path(state)
    target.parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(args.standin, target)
    browser = state / "browser.sh"
    browser.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{browser_log(state)}"\n')
    browser.chmod(0o755)
    run_wine(state, ["wine", "reg", "add", "HKCU\\Software\\Wine\\WineBrowser", "/v",
                     "Browsers", "/t", "REG_SZ", "/d", str(browser), "/f"])
    print("wine prefix ready:", state / "prefix")


def teardown(args):
    if (args.state / "prefix").exists():
        run_wine(args.state, ["wineserver", "-k"], check=False)


# ---- HTTPS service -------------------------------------------------------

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
        result = run_wine(args.state, ["wine", args.unit_tests, "--gtest_filter=Upload*"],
                          check=False, PC_CHECK_TEST_PROXY=service.proxy_url(),
                          PC_CHECK_TEST_SPARE_PROXIES=",".join(
                              f"http://127.0.0.1:{p.server_address[1]}"
                              for p in service.spare_proxies))
        print(result.output)
        return result.returncode
    finally:
        service.stop()


class RunningService:
    """dist/pc-check-service on a loopback port of its own choosing."""

    def __init__(self, executable, database, *extra):
        self.stderr = tempfile.TemporaryFile()
        self.process = subprocess.Popen([executable, "--port", "0", "--database", str(database),
                                         *extra], stdout=subprocess.PIPE, stderr=self.stderr,
                                        text=True)
        self.port = int(self.process.stdout.readline().strip().rsplit(":", 1)[1])

    def log(self):
        """What the service wrote to standard error so far."""
        self.stderr.seek(0)
        return self.stderr.read().decode("utf-8", "replace")

    def request(self, method, path, body=None, headers=None, context=None):
        if context:
            connection = http.client.HTTPSConnection("127.0.0.1", self.port, context=context,
                                                     timeout=30)
        else:
            connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        connection.request(method, path, body=body, headers=headers or {})
        response = connection.getresponse()
        result = response.status, response.read(), dict(response.getheaders())
        connection.close()
        return result

    def upload(self, body, content_type="application/json"):
        return self.request("POST", "/api/device-check/scans", body,
                            {"Content-Type": content_type})

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.process.stdout.close()
        self.stderr.close()


class Postgres:
    """A PostgreSQL server of the tests' own on a loopback port, in a
    temporary directory; as an unprivileged user when the tests run as root
    (the server refuses root)."""

    def __init__(self):
        self.bin = Path(sorted(glob.glob("/usr/lib/postgresql/*/bin"))[-1])
        self.root = Path(tempfile.mkdtemp(prefix="pc-check-postgres-"))
        self.data = self.root / "data"
        self.port = free_port()
        self.prefix = []
        if os.geteuid() == 0:
            self.prefix = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
            shutil.chown(self.root, "nobody", "nogroup")
        self.root.chmod(0o755)
        self.run("initdb", "-D", str(self.data), "-U", "postgres", "--auth=trust",
                 "--no-sync")
        self.run("pg_ctl", "-D", str(self.data), "-l", str(self.root / "server.log"), "-w",
                 "-o", f"-p {self.port} -k {self.root} -c listen_addresses=127.0.0.1 "
                       "-c max_connections=200", "start")
        self.databases = 0

    def run(self, program, *args):
        subprocess.run([*self.prefix, str(self.bin / program), *args], check=True,
                       capture_output=True, cwd=self.root)

    def uri(self, database="postgres"):
        return f"postgresql://postgres@127.0.0.1:{self.port}/{database}"

    def fresh_database(self):
        """The URI of a new, empty database."""
        self.databases += 1
        name = f"scans{self.databases}"
        self.run("createdb", "-h", "127.0.0.1", "-p", str(self.port), "-U", "postgres", name)
        return self.uri(name)

    def restart(self):
        # The log file again: otherwise the server would hold our pipe open.
        self.run("pg_ctl", "-D", str(self.data), "-l", str(self.root / "server.log"), "-w",
                 "-m", "fast", "restart")

    def stop(self):
        subprocess.run([*self.prefix, str(self.bin / "pg_ctl"), "-D", str(self.data), "-w",
                        "-m", "immediate", "stop"], capture_output=True, cwd=self.root)
        shutil.rmtree(self.root, ignore_errors=True)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def spki_hash(certificate):
    """Base64 SHA-256 of a certificate's public key, as Chromium pins it."""
    key = subprocess.run(["openssl", "x509", "-pubkey", "-noout", "-in", str(certificate)],
                         check=True, capture_output=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=key,
                         check=True, capture_output=True).stdout
    return base64.b64encode(hashlib.sha256(der).digest()).decode()


# Headless Chromium as these machines need it: no sandbox (tests run as
# root) and nothing that reaches out to the network on its own.
CHROMIUM_FLAGS = ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update",
                  "--disable-sync"]


def chromium(*args):
    """Runs headless Chromium on a throw-away profile; returns the result."""
    profile = tempfile.mkdtemp(prefix="chromium-")
    try:
        return subprocess.run(["chromium", "--headless", *CHROMIUM_FLAGS,
                               f"--user-data-dir={profile}", *args],
                              capture_output=True, text=True, timeout=120)
    finally:
        shutil.rmtree(profile, ignore_errors=True)


def screenshot(link, port, certificate, path):
    """Opens the report link in headless Chromium, the service host mapped to
    the loopback service and its throw-away certificate pinned."""
    result = chromium("--window-size=1100,900",
                      f"--host-resolver-rules=MAP {SERVICE_HOST}:443 127.0.0.1:{port}",
                      f"--ignore-certificate-errors-spki-list={spki_hash(certificate)}",
                      "--virtual-time-budget=5000", f"--screenshot={path}", link)
    if result.returncode != 0:
        raise SystemExit(f"chromium failed ({result.returncode}):\n{result.stderr}")


def demo(args):
    """One normal run of the shipped executable against the real service,
    then the report page it opened, rendered by headless Chromium."""
    setup(args)
    pki = args.state / "pki"
    service = RunningService(args.service, args.state / "scans.sqlite3",
                             "--cert", pki / "server.pem", "--key", pki / "server.key")
    proxy = Service(pki)
    try:
        proxy.backend = lambda host: (("127.0.0.1", service.port)
                                      if host == SERVICE_HOST else None)
        print(f"service: {args.service} on https://127.0.0.1:{service.port} "
              f"(throw-away CA in {pki})")
        print(f"running {args.exe} under Wine (sample inventory: {args.inventory})")
        result = run_wine(args.state, ["wine", args.exe], check=False, DISPLAY=None,
                          HTTPS_PROXY=proxy.proxy_url(),
                          STANDIN_OUTPUT=windows_path(args.inventory.resolve()))
        print(f"exit code: {result.returncode}"
              + (" (the failure dialog was shown)" if result.returncode else ""))
        if scan_file(args.state).exists():
            print(f"saved {scan_file(args.state)}:\n  "
                  f"{scan_file(args.state).read_text(encoding='utf-8')}")
        for link in browser_links(args.state, seconds=0 if result.returncode else 5):
            print(f"report page opened in the browser: {link}")
            picture = args.state / "report.png"
            screenshot(link, service.port, pki / "server.pem", picture)
            print(f"screenshot of the report page: {picture}")
        return result.returncode
    finally:
        proxy.stop()
        service.stop()
        teardown(args)


def main(argv):
    args = parse_args(argv)
    if args.command == "setup":
        setup(args)
    elif args.command == "teardown":
        teardown(args)
    elif args.command == "upload-tests":
        return upload_tests(args)
    elif args.command == "demo":
        return demo(args)
    else:
        print("usage: fixtures.py setup|teardown|upload-tests|demo ...", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
