#!/usr/bin/env python3
"""The service past one machine: two instances on one PostgreSQL database,
and the reference deployment in deploy/ as deploy/README.md installs it
(nginx in front, the systemd unit): with the default storage, one instance
on SQLite, and with PostgreSQL, two. PostgreSQL and nginx are started here
on loopback and stopped after."""
import concurrent.futures
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import warnings
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent / "support"))
import pki  # noqa: E402
from nginx import DEPLOY, Nginx  # noqa: E402
from postgres import start_postgres_and_pki, stop_postgres_and_pki  # noqa: E402
from service import SERVICE, UPLOAD, RunningService, new_id, upload_document  # noqa: E402

POSTGRES = None
PKI = None


def setUpModule():
    global POSTGRES, PKI
    POSTGRES, PKI = start_postgres_and_pki()


def tearDownModule():
    stop_postgres_and_pki(POSTGRES, PKI)


def service(database, *extra):
    return RunningService(database, *extra)


class SeveralInstances(unittest.TestCase):
    def setUp(self):
        database = POSTGRES.fresh_database()
        self.first = service(database)
        self.second = service(database)

    def tearDown(self):
        self.first.stop()
        self.second.stop()

    def test_one_database_behind_both(self):
        scan_id = new_id(1)
        body = upload_document(scan_id)
        self.assertEqual(self.first.upload(body)[0], 200)
        self.assertEqual(self.second.request("GET", f"{UPLOAD}/{scan_id}")[:2], (200, body))
        self.assertEqual(self.second.request("DELETE", f"{UPLOAD}/{scan_id}")[0], 200)
        self.assertEqual(self.first.request("GET", f"{UPLOAD}/{scan_id}")[0], 404)

    def test_the_same_scan_posted_to_both_at_once_is_stored_once(self):
        for n in range(20):
            scan_id = new_id(100 + n)
            body = upload_document(scan_id)
            answers = {}
            threads = [threading.Thread(target=lambda s=s: answers.update({s: s.upload(body)[0]}))
                       for s in (self.first, self.second)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            self.assertEqual(sorted(answers.values()), [200, 200])
            self.assertEqual(self.first.upload(upload_document(scan_id, cpu="other"))[0], 409)
            self.assertEqual(self.second.request("GET", f"{UPLOAD}/{scan_id}")[:2], (200, body))

    def test_a_lost_connection_answers_503_never_500_then_recovers(self):
        self.assertEqual(self.first.upload(upload_document(new_id(2)))[0], 200)
        POSTGRES.restart()
        seen = []
        for n in range(12):
            seen.append(self.first.upload(upload_document(new_id(200 + n)))[0])
        self.assertTrue(set(seen) <= {200, 503}, seen)
        self.assertEqual(seen[-1], 200, seen)
        self.assertIn("storage: ", self.first.log())


class Deployment:
    """The site and its instances; each subclass names its storage."""
    instances = 1

    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory()
        database = cls.database()
        cls.services = [service(database, "--trusted-proxy", "127.0.0.1")
                        for _ in range(cls.instances)]
        cls.nginx = Nginx([s.port for s in cls.services], Path(PKI.name))

    @classmethod
    def tearDownClass(cls):
        cls.nginx.stop()
        for running in cls.services:
            running.stop()
        cls.directory.cleanup()

    def upload(self, scan_id, **hardware):
        return self.nginx.request("POST", UPLOAD, upload_document(scan_id, **hardware),
                                  {"Content-Type": "application/json"})

    def test_every_read_and_delete_after_an_upload_finds_the_scan(self):
        time.sleep(3)  # the upload rate of the other tests recovers
        base = 1000 * self.instances
        for n in range(12):
            scan_id = new_id(base + n)
            self.assertEqual(self.upload(scan_id)[0], 200)
            for _ in range(3):
                self.assertEqual(self.nginx.request("GET", f"{UPLOAD}/{scan_id}")[0], 200)
            self.assertEqual(self.nginx.request("DELETE", f"{UPLOAD}/{scan_id}")[0], 200)
            self.assertEqual(self.nginx.request("GET", f"{UPLOAD}/{scan_id}")[0], 404)
            time.sleep(0.5)  # within the upload rate

    def test_tls_http2_headers_and_limits(self):
        context = ssl.create_default_context(cafile=str(Path(PKI.name) / "ca.pem"))
        context.set_alpn_protocols(["h2", "http/1.1"])
        with socket.create_connection(("127.0.0.1", self.nginx.port)) as raw:
            with context.wrap_socket(raw, server_hostname=pki.SERVICE_HOST) as tls:
                self.assertEqual(tls.selected_alpn_protocol(), "h2")
                self.assertIn(tls.version(), ("TLSv1.2", "TLSv1.3"))
        old = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        old.check_hostname, old.verify_mode = False, ssl.CERT_NONE
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            old.maximum_version = ssl.TLSVersion.TLSv1_1
        with self.assertRaises((ssl.SSLError, OSError)):
            with socket.create_connection(("127.0.0.1", self.nginx.port)) as raw:
                old.wrap_socket(raw)
        for groups, taken in [("X25519", True), ("P-256", True), ("ffdhe2048:ffdhe8192", False)]:
            with self.subTest(groups):
                self.assertEqual(pki.handshake(self.nginx.port, groups), taken)
        answers = {"page": self.nginx.request("GET", "/pc-check/report/"),
                   "unknown": self.nginx.request("GET", f"{UPLOAD}/{new_id(5)}"),
                   # Over 64 KiB never reaches a service.
                   "too large": self.upload(new_id(6), cpu="x" * 70000)}
        # Twenty players behind one address upload at once: all pass...
        with concurrent.futures.ThreadPoolExecutor(20) as pool:
            crowd = list(pool.map(lambda n: self.upload(new_id(400 + n)), range(20)))
        self.assertEqual([status for status, _, _ in crowd], [200] * 20)
        # ...and one machine flooding is held back.
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            flood = list(pool.map(lambda n: self.upload(new_id(5000 + n)), range(320)))
        answers["limited"] = next(answer for answer in flood if answer[0] == 429)
        for name, (status, _, headers) in answers.items():
            with self.subTest(name):
                self.assertEqual(headers.get("Strict-Transport-Security"), "max-age=31536000")
                self.assertEqual(headers.get("Server"), "nginx")
        self.assertEqual(answers["too large"][0], 413)


class AsWritten(Deployment, unittest.TestCase):
    """deploy/README.md with the default storage: one instance, SQLite."""

    @classmethod
    def database(cls):
        return Path(cls.directory.name) / "scans.sqlite3"

    def test_the_unit_file_verifies(self):
        unit = Path(self.directory.name) / "pc-check-service@8081.service"
        unit.write_text((DEPLOY / "pc-check-service@.service").read_text().replace(
            "/usr/bin/pc-check-service", str(SERVICE)))
        result = subprocess.run(["systemd-analyze", "verify", str(unit)], capture_output=True,
                                text=True)
        self.assertEqual((result.returncode, result.stderr), (0, ""))


class OnPostgres(Deployment, unittest.TestCase):
    """deploy/README.md with PostgreSQL: two instances, balanced."""
    instances = 2

    @classmethod
    def database(cls):
        return POSTGRES.fresh_database()

    def test_uploads_reach_both_instances(self):
        time.sleep(3)  # the upload rate of the other tests recovers
        for n in range(4):
            self.assertEqual(self.upload(new_id(300 + n))[0], 200)
            time.sleep(0.6)  # within the upload rate
        for running in self.services:
            self.assertIn(f"127.0.0.1 POST {UPLOAD} 200", running.log())


if __name__ == "__main__":
    unittest.main(verbosity=2)
