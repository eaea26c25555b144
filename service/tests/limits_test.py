#!/usr/bin/env python3
"""dist/pc-check-service as the open internet meets it: every limit
enforced whatever the framing, slow clients harmless, retries safe, the
command line and the operator's view (log, health, SIGTERM, retention), and
the TLS offer. Everything talks to loopback only."""
import gzip
import http.client
import json
import os
import re
import shutil
import signal
import socket
import sqlite3
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent / "support"))
import pki  # noqa: E402
from service import ROOT, SERVICE, UPLOAD, RunningService, new_id, upload_document  # noqa: E402


def statuses(answer):
    """The status codes of the HTTP answers in `answer`, in order."""
    return [int(status) for status in re.findall(rb"HTTP/1\.1 (\d{3}) ", answer)]


def post_head(length, extra=b""):
    return (b"POST " + UPLOAD.encode() + b" HTTP/1.1\r\nHost: x\r\n"
            b"Content-Type: application/json\r\n" + extra +
            (b"Content-Length: %d\r\n" % length if length is not None else b"") + b"\r\n")


def peak_memory_kib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return 0


class Limits(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.database = Path(self.directory.name) / "scans.sqlite3"
        self.service = RunningService(self.database)

    def tearDown(self):
        self.service.stop()
        self.directory.cleanup()

    def stored(self, scan_id):
        return self.service.request("GET", f"{UPLOAD}/{scan_id}")[:2]

    def test_framing_and_size_limits_whatever_the_framing(self):
        def chunked(body, size=65536):
            chunks = [body[i:i + size] for i in range(0, len(body), size)]
            return b"".join(b"%x\r\n%s\r\n" % (len(c), c) for c in chunks) + b"0\r\n\r\n"
        good = upload_document(new_id(1))
        huge = upload_document(new_id(2), cpu="x" * (10 << 20))
        bomb = gzip.compress(b" " * (50 << 20))
        cases = [
            ("chunked 10 MiB", new_id(2),
             post_head(None, b"Transfer-Encoding: chunked\r\n") + chunked(huge), [413]),
            ("gzip bomb", new_id(1),
             post_head(len(bomb), b"Content-Encoding: gzip\r\n") + bomb, [415]),
            ("brotli", new_id(1), post_head(len(good), b"Content-Encoding: br\r\n") + good,
             [415]),
            ("two Content-Length", new_id(1),
             post_head(len(good), b"Content-Length: %d\r\n" % len(good)) + good, [400]),
            ("Content-Length with chunked", new_id(1),
             post_head(len(good), b"Transfer-Encoding: chunked\r\n") + chunked(good), [400]),
            ("one Content-Length naming the length twice", new_id(1),
             post_head(None, b"Content-Length: %d, %d\r\n" % (len(good), len(good))) + good,
             [400]),
            ("HTTP/1.1 without Host", new_id(1),
             post_head(len(good)).replace(b"Host: x\r\n", b"") + good, [400]),
            ("counts below zero", new_id(6),
             post_head(len(upload_document(new_id(6), WindowsMajor=-1))) +
             upload_document(new_id(6), WindowsMajor=-1), [400]),
            ("a million header lines", new_id(1),
             post_head(len(good), b"X-Pad: a\r\n" * 1_000_000) + good, [431]),
        ]
        # What the hostile requests add to the service's peak memory, from the
        # service at rest: none of their bodies is ever held whole. (What
        # start-up allocates is not theirs, and a sanitizer keeps it.)
        at_rest = peak_memory_kib(self.service.process.pid)
        for name, scan_id, request, expected in cases:
            with self.subTest(name):
                self.assertEqual(statuses(self.service.raw(request)), expected)
                self.assertEqual(self.stored(scan_id)[0], 404)
        self.assertLess(peak_memory_kib(self.service.process.pid) - at_rest, 16 * 1024)

    def test_pipelined_requests_are_answered_in_order(self):
        first, second = new_id(3), new_id(4)
        bodies = [upload_document(first), upload_document(second)]
        request = (post_head(len(bodies[0])) + bodies[0] +
                   f"GET {UPLOAD}/{new_id(5)} HTTP/1.1\r\nHost: x\r\n\r\n".encode() +
                   post_head(len(bodies[1])) + bodies[1] +
                   f"GET {UPLOAD}/{first} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
                   .encode())
        answer = self.service.raw(request)
        self.assertEqual(statuses(answer), [200, 404, 200, 200])
        self.assertTrue(answer.endswith(bodies[0]))
        self.assertEqual(self.stored(second), (200, bodies[1]))

    def test_slow_and_idle_clients_do_not_stop_an_upload(self):
        sockets = []
        stop = threading.Event()
        try:
            # Idle connections and trickling heads from other loopback
            # addresses, so no one address reaches its own cap.
            for n in range(256):
                sockets.append(socket.create_connection(
                    ("127.0.0.1", self.service.port), source_address=(f"127.0.0.{2 + n % 2}", 0)))
            trickling = [socket.create_connection(("127.0.0.1", self.service.port),
                                                  source_address=("127.0.0.4", 0))
                         for _ in range(64)]
            sockets += trickling

            def trickle():
                head = post_head(10)
                for byte in head:
                    for connection in trickling:
                        try:
                            connection.send(bytes([byte]))
                        except OSError:
                            pass
                    if stop.wait(2):
                        return
            threading.Thread(target=trickle, daemon=True).start()
            time.sleep(1)
            start = time.monotonic()
            status = self.service.upload(upload_document(new_id(7)))[0]
            self.assertEqual(status, 200)
            self.assertLess(time.monotonic() - start, 2)
        finally:
            stop.set()
            for connection in sockets:
                connection.close()

    def test_connections_per_client_are_capped(self):
        held = [socket.create_connection(("127.0.0.1", self.service.port),
                                         source_address=("127.0.0.5", 0)) for _ in range(256)]
        # Each thread accepts from the port on its own: let them take all
        # 256 before the one over the cap arrives.
        time.sleep(1)
        try:
            extra = socket.create_connection(("127.0.0.1", self.service.port),
                                             source_address=("127.0.0.5", 0), timeout=5)
            try:
                extra.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
                answer = extra.recv(100)
            except ConnectionResetError:
                answer = b""
            self.assertEqual(answer, b"")  # closed without an answer
            extra.close()
            self.assertEqual(self.service.request("GET", "/healthz")[0], 200)
        finally:
            for connection in held:
                connection.close()


class Encodings(unittest.TestCase):
    """API answers gzipped only for clients that take gzip, uploads taken
    uncompressed only, and pages asked for without their slash sent on."""

    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory()
        root = Path(cls.directory.name)
        hashed = subprocess.run([SERVICE, "--hash-token"], input="a-token-for-the-limits-0123\n", text=True,
                                capture_output=True, check=True).stdout
        (root / "tokens").write_text(hashed)
        cls.addClassCleanup(cls.directory.cleanup)
        cls.service = RunningService(root / "scans.sqlite3", "--admin-tokens", root / "tokens")
        cls.addClassCleanup(cls.service.stop)
        cls.scan_id = new_id(50)
        # Raw UTF-8 past the size worth compressing: the read gives these bytes back.
        cls.document = upload_document(cls.scan_id, cpu="Prüf-CPU × 8 " * 20)
        assert cls.service.upload(cls.document)[0] == 200

    def ask(self, method, path, accept_encoding=None, service=None):
        """(status, body, headers), with no Accept-Encoding at all when none
        is given (http.client would send "identity")."""
        service = service or self.service
        connection = http.client.HTTPConnection("127.0.0.1", service.port, timeout=30)
        connection.putrequest(method, path, skip_accept_encoding=True)
        if accept_encoding is not None:
            connection.putheader("Accept-Encoding", accept_encoding)
        connection.endheaders()
        response = connection.getresponse()
        result = response.status, response.read(), dict(response.getheaders())
        connection.close()
        return result

    def test_api_answers_are_gzipped_when_the_client_takes_gzip(self):
        cases = [("gzip", True), ("gzip;q=0", False), ("identity", False), ("*", True),
                 ("br, gzip;q=0.5", True), (None, False)]
        for path in (f"{UPLOAD}/{self.scan_id}", f"{UPLOAD}/{self.scan_id}/report"):
            status, plain, _ = self.ask("GET", path, "identity")
            self.assertEqual(status, 200)
            if path.endswith(self.scan_id):
                self.assertEqual(plain, self.document)
            for accept_encoding, packed in cases:
                with self.subTest(path=path, accept_encoding=accept_encoding):
                    status, body, headers = self.ask("GET", path, accept_encoding)
                    self.assertEqual(status, 200)
                    self.assertEqual(headers.get("Vary"), "Accept-Encoding")
                    self.assertEqual(headers.get("Content-Encoding"), "gzip" if packed else None)
                    self.assertEqual(int(headers["Content-Length"]), len(body))
                    self.assertEqual(gzip.decompress(body) if packed else body, plain)
                    head = self.ask("HEAD", path, accept_encoding)
                    self.assertEqual(head[1], b"")
                    for name in ("Content-Length", "Content-Encoding", "Vary"):
                        self.assertEqual(head[2].get(name), headers.get(name), name)

    def test_a_gzipped_upload_is_refused_and_not_stored(self):
        scan_id = new_id(51)
        status, _, _ = self.service.request(
            "POST", UPLOAD, gzip.compress(upload_document(scan_id)),
            {"Content-Type": "application/json", "Content-Encoding": "gzip"})
        self.assertEqual(status, 415)
        self.assertEqual(self.service.request("GET", f"{UPLOAD}/{scan_id}")[0], 404)

    def test_pages_in_another_form_are_sent_on_to_the_page_with_the_query(self):
        query = "?for=a%20b&x=1"
        for path, page in (("/pc-check/report", "/pc-check/report/"),
                           ("/zh/pc-check/report", "/zh/pc-check/report/"),
                           ("/pc-check/audience", "/pc-check/audience/"),
                           ("/zh/pc-check/audience", "/zh/pc-check/audience/"),
                           # A language as BCP 47 writes it, or in any case.
                           ("/zh-TW/pc-check/report/", "/zh-tw/pc-check/report/"),
                           ("/pt-BR/pc-check/report/", "/pt-br/pc-check/report/"),
                           ("/PT-br/pc-check/report", "/pt-br/pc-check/report/"),
                           ("/ZH/pc-check/audience/", "/zh/pc-check/audience/")):
            for method in ("GET", "HEAD"):
                with self.subTest(path=path, method=method):
                    status, _, headers = self.ask(method, path + query)
                    self.assertEqual((status, headers.get("Location")), (308, page + query))
            self.assertEqual(self.ask("GET", page + query)[0], 200)
        # No page there: nothing to send on to, and never another host
        # ("//pc-check/…"); only the language is taken in any case.
        for path in ("/xx/pc-check/report", "//pc-check/report", "/zh-TW/PC-CHECK/report/",
                     "/PC-CHECK/report/", "/EN/pc-check/report/"):
            with self.subTest(path):
                self.assertEqual(self.ask("GET", path)[0], 404)

    def test_without_tokens_the_audience_page_is_not_sent_on(self):
        with tempfile.TemporaryDirectory() as directory:
            plain = RunningService(Path(directory) / "scans.sqlite3")
            try:
                for path in ("/pc-check/audience", "/zh/pc-check/audience?x=1",
                             "/ZH/pc-check/audience/"):
                    with self.subTest(path):
                        status, _, headers = self.ask("GET", path, service=plain)
                        self.assertEqual(status, 404)
                        self.assertNotIn("Location", headers)
                self.assertEqual(self.ask("GET", "/pc-check/report", service=plain)[0], 308)
            finally:
                plain.stop()


class Operations(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.root = Path(self.directory.name)

    def tearDown(self):
        self.directory.cleanup()

    def run_service(self, *arguments):
        return subprocess.run([SERVICE, *arguments], capture_output=True, text=True,
                              timeout=30)

    def test_command_line_errors_print_the_usage(self):
        for arguments in (["--port", "abc"], ["--port", "70000"], ["--port", "-1"],
                          ["--keep-days", "0"], ["--cert", "a"], ["--bogus", "1"], ["--port"],
                          ["--listen", "not an address"], ["--metrics-listen", "9100"],
                          ["--metrics-listen", "localhost:9100"]):
            with self.subTest(arguments):
                result = self.run_service(*arguments)
                self.assertEqual(result.returncode, 2)
                self.assertIn("usage: pc-check-service", result.stderr)

    def openssl(self, *arguments):
        subprocess.run(["openssl", *map(str, arguments)], cwd=self.root, check=True,
                       capture_output=True)

    def certificate(self, name, days=1):
        """A self-signed certificate and its key: NAME.pem and NAME.key."""
        self.openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                     "-keyout", f"{name}.key", "-out", f"{name}.csr", "-subj", "/CN=localhost")
        self.openssl("x509", "-req", "-in", f"{name}.csr", "-signkey", f"{name}.key",
                     "-days", days, "-out", f"{name}.pem")
        return self.root / f"{name}.pem", self.root / f"{name}.key"

    def requirements(self, name, products):
        shipped = json.loads((ROOT / "service/report/requirements.json").read_text())
        path = self.root / name
        path.write_text(json.dumps(dict(shipped, products=products(shipped["products"][0]))))
        return path

    def test_what_cannot_work_is_refused_at_the_start_in_one_line(self):
        good, good_key = self.certificate("good")
        _, other_key = self.certificate("other")
        expired, expired_key = self.certificate("expired", days=0)
        twice = self.requirements("twice.json", lambda product: [product, product])
        many = self.requirements("many.json", lambda product: [
            dict(product, name=f"Game {n}") for n in range(21)])
        database = ["--port", "0", "--database", self.root / "s.sqlite3"]
        cases = [
            (["--database", ""], 2, "--database needs a value"),
            ([*database, "--cert", good, "--key", other_key], 1,
             f"the TLS key {other_key} is not the key of the certificate {good}"),
            ([*database, "--cert", expired, "--key", expired_key], 1,
             f"the TLS certificate {expired} has expired"),
            ([*database, "--cert", self.root / "none.pem", "--key", good_key], 1,
             f"cannot load the TLS certificate {self.root / 'none.pem'}: "),
            ([*database, "--requirements", twice], 1,
             'products[1]: the name "TAM VEX" is taken by products[0]'),
            ([*database, "--requirements", many], 1, "names 21 products; at most 20"),
            ([*database, "--audience-epsilon", "800"], 2, "--audience-epsilon 800"),
            ([*database, "--release-again", "0000-01-01"], 2,
             "--release-again takes a day already released, from "),
            # A name given cannot forge a line of the log.
            ([*database, "--requirements", self.root / "none\n2027-01-01T00:00:00Z \x1b[2J"], 1,
             f"the requirements file {self.root}/none\\x0a2027-01-01T00:00:00Z \\x1b[2J cannot"),
        ]
        for arguments, code, reason in cases:
            with self.subTest(reason):
                result = self.run_service(*map(str, arguments))
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn(reason, result.stderr.splitlines()[0])
                self.assertFalse((self.root / "s.sqlite3").exists())

    def test_a_vendor_checks_a_requirements_file_without_starting(self):
        four = ROOT / "service/tests/report/four-levels.json"
        result = self.run_service("--check-requirements", str(four))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("is sound", result.stdout)
        # The preview: each level's share of desktop and laptop parts, falling as levels rise.
        rows = [line.split() for line in result.stdout.splitlines()
                if line.split()[:1] in (["minimum"], ["recommended"], ["high"], ["ultra"])]
        self.assertEqual([row[0] for row in rows], ["minimum", "recommended", "high", "ultra"])
        desktop_cpus = [int(row[1]) for row in rows]
        self.assertEqual(desktop_cpus, sorted(desktop_cpus, reverse=True))
        # Two products at fault: a line for each, and no service started.
        file = json.loads(four.read_text())
        first = file["products"][0]
        second = json.loads(json.dumps(first))
        second["name"] = "Second"
        second["levels"][1]["cpuReference"] = ["AMD Ryzen 5 5601X"]
        first["levels"][2]["RamGB"] = 12
        file["products"].append(second)
        bad = self.root / "bad.json"
        bad.write_text(json.dumps(file))
        result = self.run_service("--check-requirements", str(bad))
        self.assertEqual(result.returncode, 1)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 2, lines)
        self.assertIn('level "high" asks less than "recommended" below it (RamGB 12 < 16)', lines[0])
        self.assertIn('"AMD Ryzen 5 5601X" is not in the hardware catalogue (closest: amd-ryzen-5-5600x',
                      lines[1])

    def test_help_prints_the_usage(self):
        result = self.run_service("--help")
        self.assertEqual(result.returncode, 0)
        self.assertIn("usage: pc-check-service", result.stdout)

    def test_a_database_that_cannot_be_written_stops_the_start(self):
        read_only = self.root / "read-only"
        read_only.mkdir()
        sqlite3.connect(read_only / "scans.sqlite3").close()
        (read_only / "scans.sqlite3").chmod(0o444)
        read_only.chmod(0o555)
        self.root.chmod(0o755)
        # Root writes anyway: the service then runs as nobody, with its page
        # files copied where nobody can read them, whatever the checkout's
        # own permissions.
        prefix = (["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
                  if os.geteuid() == 0 else [])
        report = shutil.copytree(ROOT / "service/report", self.root / "report")
        hardware = shutil.copytree(ROOT / "service/hardware", self.root / "hardware")
        try:
            result = subprocess.run([*prefix, SERVICE, "--port", "0", "--database",
                                     str(read_only / "scans.sqlite3"), "--assets", str(report),
                                     "--requirements", str(report / "requirements.json"),
                                     "--hardware", str(hardware)],
                                    capture_output=True, text=True, timeout=30)
        finally:
            read_only.chmod(0o755)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("cannot use the database", result.stderr)

    def test_missing_page_files_stop_the_start(self):
        pages = ROOT / "service/report"
        without_russian = self.root / "without-russian"
        shutil.copytree(pages, without_russian)
        (without_russian / "strings/ru.json").unlink()
        no_noscript = self.root / "no-noscript"
        shutil.copytree(pages, no_noscript)
        words = json.loads((no_noscript / "strings/ja.json").read_text())
        del words["noscript"]
        (no_noscript / "strings/ja.json").write_text(json.dumps(words))
        for assets, said in [(self.root / "nowhere", f"cannot read {self.root / 'nowhere'}/strings/en.json"),
                             (without_russian, f"cannot read {without_russian}/strings/ru.json"),
                             (no_noscript, f"{no_noscript}/strings/ja.json has no \"noscript\" text")]:
            result = self.run_service("--port", "0", "--database", str(self.root / "s.sqlite3"),
                                      "--assets", str(assets))
            self.assertEqual(result.returncode, 1, said)
            self.assertIn(said, result.stderr)

    def test_log_health_and_retention(self):
        database = self.root / "scans.sqlite3"
        service = RunningService(database)
        old, recent = new_id(8), new_id(9)
        try:
            self.assertEqual(service.upload(upload_document(old))[0], 200)
            self.assertEqual(service.upload(upload_document(recent))[0], 200)
            self.assertEqual(service.request("GET", "/healthz")[:2], (200, b'{"state":"ok"}'))
            # A proxy that --trusted-proxy does not name is reported, once.
            for _ in range(2):
                service.request("GET", "/healthz", headers={"X-Real-IP": "203.0.113.9"})
            self.assertEqual(service.log().count("no --trusted-proxy names 127.0.0.1"), 1)
        finally:
            service.stop()
        with sqlite3.connect(database) as db:
            db.execute("UPDATE scans SET stored_at = stored_at - 3 * 86400 WHERE id = ?", (old,))
        service = RunningService(database, "--keep-days", "2")
        try:
            # Retention runs at the start and then hourly, beside the requests.
            for _ in range(50):
                if service.request("GET", f"{UPLOAD}/{old}")[0] == 404:
                    break
                time.sleep(0.1)
            self.assertEqual(service.request("GET", f"{UPLOAD}/{old}")[0], 404)
            self.assertEqual(service.request("GET", f"{UPLOAD}/{recent}")[0], 200)
            service_log = service.log()
        finally:
            service.stop()
        log = service_log.splitlines()
        self.assertRegex(log[0], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ 127.0.0.1 GET "
                                 r"/api/device-check/scans/\{id\} (200|404) \d+ [\d.]+ms$")
        self.assertNotIn(old, service_log)
        self.assertNotIn("Test CPU", service_log)

    def test_sigterm_finishes_the_request_in_flight(self):
        service = RunningService(self.root / "scans.sqlite3")
        scan_id = new_id(10)
        body = upload_document(scan_id)
        try:
            connection = socket.create_connection(("127.0.0.1", service.port), timeout=10)
            connection.sendall(post_head(len(body)) + body[:100])
            time.sleep(0.3)
            service.process.send_signal(signal.SIGTERM)
            time.sleep(0.3)
            # No longer accepting, but the upload under way is finished.
            with self.assertRaises(OSError):
                socket.create_connection(("127.0.0.1", service.port), timeout=2).close()
            connection.sendall(body[100:])
            answer = connection.recv(4096)
            connection.close()
            self.assertEqual(statuses(answer), [200])
            self.assertEqual(service.process.wait(timeout=10), 0)
        finally:
            service.stop()
        service = RunningService(self.root / "scans.sqlite3")
        try:
            self.assertEqual(service.request("GET", f"{UPLOAD}/{scan_id}")[:2], (200, body))
        finally:
            service.stop()

    def test_a_stop_asked_as_soon_as_the_service_listens_is_orderly(self):
        # It says it listens only once SIGTERM is its own to take: before,
        # the signal's default action killed it now and then (6 of 100).
        for n in range(20):
            service = RunningService(self.root / f"ready-{n}.sqlite3", "--metrics-listen",
                                     "127.0.0.1:0")
            try:
                service.process.send_signal(signal.SIGTERM)
                self.assertEqual(service.process.wait(timeout=10), 0, service.log())
            finally:
                service.stop()

    def test_uploads_answered_before_kill_9_are_all_kept(self):
        database = self.root / "scans.sqlite3"
        service = RunningService(database)
        answered = {}
        lock = threading.Lock()
        stop = threading.Event()

        def upload(worker):
            n = 0
            while not stop.is_set():
                scan_id = new_id(1000 * worker + n)
                body = upload_document(scan_id)
                n += 1
                try:
                    if service.upload(body)[0] == 200:
                        with lock:
                            answered[scan_id] = body
                except OSError:
                    return
        threads = [threading.Thread(target=upload, args=(w,)) for w in range(1, 9)]
        for thread in threads:
            thread.start()
        time.sleep(2)
        service.process.kill()
        stop.set()
        for thread in threads:
            thread.join()
        service.process.wait()
        service = RunningService(database)
        try:
            self.assertGreater(len(answered), 20)
            for scan_id, body in answered.items():
                self.assertEqual(service.request("GET", f"{UPLOAD}/{scan_id}")[:2], (200, body))
        finally:
            service.stop()


class Tls(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory()
        cls.keys = pki.make(Path(cls.directory.name) / "pki")
        cls.service = RunningService(Path(cls.directory.name) / "tls.sqlite3",
                                     "--cert", cls.keys / "server.pem",
                                     "--key", cls.keys / "server.key")

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        cls.directory.cleanup()

    def context(self):
        context = ssl.create_default_context(cafile=str(self.keys / "ca.pem"))
        context.check_hostname = False
        return context

    def test_pipelined_requests_over_one_connection(self):
        # Sent in one go: records carrying several requests, answers larger
        # than a record (the page's script), and a body split over records.
        bodies = [upload_document(new_id(20)), upload_document(new_id(21), cpu="x" * 40000)]
        request = (post_head(len(bodies[0])) + bodies[0] +
                   b"GET /pc-check/assets/report.mjs HTTP/1.1\r\nHost: x\r\n"
                   b"Accept-Encoding: identity\r\n\r\n" +
                   post_head(len(bodies[1])) + bodies[1] +
                   f"GET {UPLOAD}/{new_id(21)} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
                   .encode())
        answer = self.service.raw(request, context=self.context())
        self.assertEqual(statuses(answer), [200, 200, 200, 200])
        self.assertIn((ROOT / "service/report/report.mjs").read_bytes(), answer)
        self.assertTrue(answer.endswith(bodies[1]))

    def test_silent_and_garbled_peers_are_let_go(self):
        garbled = socket.create_connection(("127.0.0.1", self.service.port))
        garbled.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
        garbled.settimeout(5)
        received = b""
        while chunk := garbled.recv(100):  # closed at once, with an alert at most
            received += chunk
        self.assertTrue(received == b"" or received.startswith(b"\x15"), received)
        silent = self.context().wrap_socket(
            socket.create_connection(("127.0.0.1", self.service.port)))
        # The handshaken but silent connection neither holds up others nor
        # outlives the head deadline (10 s).
        self.assertEqual(self.service.upload(upload_document(new_id(22)),
                                             context=self.context())[0], 200)
        started = time.monotonic()
        silent.settimeout(20)
        try:
            self.assertEqual(silent.recv(100), b"")
        except (ssl.SSLError, OSError):
            pass
        self.assertLess(time.monotonic() - started, 15)
        silent.close()
        garbled.close()

    def seconds_until_closed(self, send, seconds=15):
        """How long the service keeps a connection that `send(connection)`
        feeds until it fails; `seconds` at the most."""
        began = time.monotonic()
        with socket.create_connection(("127.0.0.1", self.service.port)) as connection:
            connection.settimeout(1)
            try:
                while time.monotonic() - began < seconds:
                    send(connection)
            except OSError:
                pass
        return time.monotonic() - began

    def flood(self, version, command, seconds=15):
        """openssl s_client sending `command` lines (K: a KeyUpdate, R: a
        renegotiation) as fast as it takes them, until the service closes."""
        client = subprocess.Popen(["openssl", "s_client", "-connect",
                                   f"127.0.0.1:{self.service.port}", version],
                                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        began = time.monotonic()
        try:
            while client.poll() is None and time.monotonic() - began < seconds:
                client.stdin.write(command * 50)
                client.stdin.flush()
                time.sleep(0.01)
        except BrokenPipeError:
            pass
        client.kill()
        client.wait()
        return time.monotonic() - began

    def test_records_without_data_never_hold_a_connection(self):
        # The head deadline is 10 s; these are cut off after a small
        # allowance of records that carry no request.
        for name, seconds in [("KeyUpdates", self.flood("-tls1_3", b"K\n")),
                              ("renegotiations", self.flood("-tls1_2", b"R\n"))]:
            with self.subTest(name):
                self.assertLess(seconds, 5)

        closed = {}

        def after_close(connection):
            if not closed:  # close_notify, and the socket back to keep sending on
                closed["socket"] = self.context().wrap_socket(connection).unwrap()
            closed["socket"].sendall(b"\x17\x03\x03\x00\x10" + b"x" * 16)
        self.assertLess(self.seconds_until_closed(after_close), 3)

        # A ClientHello announcing 128 KiB is dropped once 32 KiB arrived,
        # long before the whole would be buffered: the service answers 48 KiB
        # of it with an alert or a close, where it used to wait for the rest.
        with socket.create_connection(("127.0.0.1", self.service.port)) as connection:
            connection.sendall(b"\x16\x03\x01\x40\x00\x01\x02\x00\x00" + b"\x00" * 16380)
            connection.sendall((b"\x16\x03\x01\x40\x00" + b"\x00" * 16384) * 2)
            connection.settimeout(3)
            try:
                answer = connection.recv(100)
            except ConnectionResetError:
                answer = b""
            self.assertTrue(answer == b"" or answer.startswith(b"\x15"), answer)

    def test_an_upload_cut_short_is_never_stored(self):
        body = upload_document(new_id(40))

        def close_notify(tls):
            tls.unwrap()

        def half_close(tls):
            tls.shutdown(socket.SHUT_WR)

        def oversized_record(tls):  # past TLS's 16 KiB and its allowance
            os.write(tls.fileno(), b"\x17\x03\x03\x48\x00" + b"\x00" * 0x4800)
        for name, cut in [("close_notify mid-body", close_notify),
                          ("half-close mid-body", half_close),
                          ("oversized record mid-body", oversized_record)]:
            with self.subTest(name):
                with self.context().wrap_socket(
                        socket.create_connection(("127.0.0.1", self.service.port))) as tls:
                    tls.sendall(post_head(len(body)) + body[:100])
                    began = time.monotonic()
                    # What comes back is read as bytes: the service's alert
                    # or close, whatever TLS state the cut left.
                    with socket.socket(fileno=os.dup(tls.fileno())) as plain:
                        try:
                            cut(tls)
                            plain.settimeout(5)
                            while plain.recv(4096):
                                pass
                        except OSError:
                            pass
                    self.assertLess(time.monotonic() - began, 3)
                self.assertEqual(self.service.request("GET", f"{UPLOAD}/{new_id(40)}",
                                                      context=self.context())[0], 404)

    def test_an_upload_is_not_held_up_by_handshakes_that_never_end(self):
        # Many handshakes under way make the writer wait a moment for the
        # uploads they promise; peers that never send one cost that moment.
        waiting = [socket.create_connection(("127.0.0.1", self.service.port))
                   for _ in range(40)]
        try:
            time.sleep(0.2)
            started = time.monotonic()
            for n in range(3):
                self.assertEqual(self.service.upload(upload_document(new_id(30 + n)),
                                                     context=self.context())[0], 200)
            self.assertLess(time.monotonic() - started, 5)
        finally:
            for connection in waiting:
                connection.close()

    def test_the_offer(self):
        with tempfile.TemporaryDirectory() as directory:
            keys = pki.make(Path(directory) / "pki")
            service = RunningService(Path(directory) / "scans.sqlite3",
                                     "--cert", keys / "server.pem", "--key", keys / "server.key")
            try:
                def handshake(minimum, maximum, ciphers=None):
                    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
                    context.load_verify_locations(keys / "ca.pem")
                    context.check_hostname = False
                    context.minimum_version, context.maximum_version = minimum, maximum
                    if ciphers:
                        context.set_ciphers(ciphers)
                    try:
                        with socket.create_connection(("127.0.0.1", service.port)) as raw:
                            with context.wrap_socket(raw) as tls:
                                return tls.version()
                    except (ssl.SSLError, OSError):
                        return None
                v = ssl.TLSVersion
                self.assertEqual(handshake(v.TLSv1_3, v.TLSv1_3), "TLSv1.3")
                self.assertEqual(handshake(v.TLSv1_2, v.TLSv1_2, "ECDHE+AESGCM"), "TLSv1.2")
                # Static RSA key exchange: no forward secrecy, refused.
                self.assertIsNone(handshake(v.TLSv1_2, v.TLSv1_2, "AES128-GCM-SHA256"))
                # Key exchange groups: the two curves, never a finite field,
                # whose handshakes cost the server a hundred times more.
                for groups, taken in [("X25519", True), ("P-256", True), ("P-384", False),
                                      ("ffdhe2048:ffdhe8192", False)]:
                    with self.subTest(groups):
                        self.assertEqual(pki.handshake(service.port, groups), taken)
            finally:
                service.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
