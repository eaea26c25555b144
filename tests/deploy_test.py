#!/usr/bin/env python3
"""The service past one machine: two instances on one PostgreSQL database,
and the reference deployment in deploy/ (nginx in front of two instances,
the systemd unit), with the shipped checker and the report page going
through nginx. PostgreSQL and nginx are started here on loopback and
stopped after."""
import json
import os
import shutil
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

sys.path.insert(0, str(Path(__file__).parent))
import fixtures  # noqa: E402
from service_test import new_id, upload_document  # noqa: E402

ARGS = None
ROOT = Path(__file__).resolve().parent.parent
DEPLOY = ROOT / "deploy"
POSTGRES = None
UPLOAD = "/api/device-check/scans"


def setUpModule():
    global POSTGRES
    POSTGRES = fixtures.Postgres()


def tearDownModule():
    POSTGRES.stop()


def service(database, *extra):
    return fixtures.RunningService(ARGS.service, database, *extra)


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


def render_nginx(root, port, backends, certificate, key):
    """The deployment's nginx files, pointed at this test's ports and files,
    inside a main configuration of the test's own."""
    site = (DEPLOY / "pc-check.nginx.conf").read_text()
    site = site.replace("listen 443 ssl http2;", f"listen 127.0.0.1:{port} ssl http2;")
    site = site.replace("    listen [::]:443 ssl http2;\n", "")
    site = site.replace("/etc/ssl/pc-check/fullchain.pem", str(certificate))
    site = site.replace("/etc/ssl/pc-check/privkey.pem", str(key))
    site = site.replace("/etc/nginx/pc-check-proxy.conf", str(DEPLOY / "pc-check-proxy.conf"))
    site = site.replace("127.0.0.1:8081", f"127.0.0.1:{backends[0]}")
    site = site.replace("127.0.0.1:8082", f"127.0.0.1:{backends[1]}")
    (root / "site.conf").write_text(site)
    user = "user root root;\n" if os.geteuid() == 0 else ""
    temporaries = "".join(f"{kind}_temp_path {root}/{kind};\n"
                          for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    (root / "nginx.conf").write_text(
        f"{user}daemon off;\npid {root}/nginx.pid;\nerror_log {root}/error.log;\n"
        f"events {{}}\nhttp {{\naccess_log {root}/access.log;\n{temporaries}"
        f"include {root}/site.conf;\n}}\n")
    return root / "nginx.conf"


class Deployment(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = Path(tempfile.mkdtemp(prefix="pc-check-nginx-"))
        database = POSTGRES.fresh_database()
        cls.services = [service(database, "--trusted-proxy", "127.0.0.1") for _ in range(2)]
        cls.port = fixtures.free_port()
        pki = ARGS.state / "pki"
        config = render_nginx(cls.root, cls.port, [s.port for s in cls.services],
                              pki / "server.pem", pki / "server.key")
        cls.nginx = subprocess.Popen(["nginx", "-c", str(config), "-p", str(cls.root)],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", cls.port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.1)
        cls.context = ssl.create_default_context(cafile=str(pki / "ca.pem"))

    @classmethod
    def tearDownClass(cls):
        cls.nginx.terminate()
        cls.nginx.wait()
        for running in cls.services:
            running.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    def request(self, method, path, body=None, headers=None):
        connection = fixtures.http.client.HTTPSConnection(
            fixtures.SERVICE_HOST, self.port, context=self.context, timeout=30)
        # The certificate names the service host; the socket goes to loopback.
        connection.sock = self.context.wrap_socket(
            socket.create_connection(("127.0.0.1", self.port)),
            server_hostname=fixtures.SERVICE_HOST)
        connection.request(method, path, body=body, headers=headers or {})
        response = connection.getresponse()
        result = response.status, response.read(), dict(response.getheaders())
        connection.close()
        return result

    def test_the_unit_file_verifies(self):
        unit = self.root / "pc-check-service@8081.service"
        unit.write_text((DEPLOY / "pc-check-service@.service").read_text().replace(
            "/usr/local/bin/pc-check-service", str(ARGS.service)))
        result = subprocess.run(["systemd-analyze", "verify", str(unit)], capture_output=True,
                                text=True)
        self.assertEqual((result.returncode, result.stderr), (0, ""))

    def test_tls_http2_limits_and_balancing(self):
        context = ssl.create_default_context(cafile=str(ARGS.state / "pki/ca.pem"))
        context.set_alpn_protocols(["h2", "http/1.1"])
        with socket.create_connection(("127.0.0.1", self.port)) as raw:
            with context.wrap_socket(raw, server_hostname=fixtures.SERVICE_HOST) as tls:
                self.assertEqual(tls.selected_alpn_protocol(), "h2")
                self.assertIn(tls.version(), ("TLSv1.2", "TLSv1.3"))
        old = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        old.check_hostname, old.verify_mode = False, ssl.CERT_NONE
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            old.maximum_version = ssl.TLSVersion.TLSv1_1
        with self.assertRaises((ssl.SSLError, OSError)):
            with socket.create_connection(("127.0.0.1", self.port)) as raw:
                old.wrap_socket(raw)
        # Uploads go to both instances and are read back through either.
        ids = [new_id(300 + n) for n in range(4)]
        for scan_id in ids:
            self.assertEqual(self.request("POST", UPLOAD, upload_document(scan_id),
                                          {"Content-Type": "application/json"})[0], 200)
            time.sleep(0.6)  # within the upload rate
        for running in self.services:
            self.assertIn(f"127.0.0.1 POST {UPLOAD} 200", running.log())
        self.assertEqual(self.request("GET", f"{UPLOAD}/{ids[0]}")[0], 200)
        # Over 64 KiB never reaches a service.
        big = upload_document(new_id(310), cpu="x" * 70000)
        self.assertEqual(self.request("POST", UPLOAD, big,
                                      {"Content-Type": "application/json"})[0], 413)
        # A burst of uploads from one address is limited.
        statuses = [self.request("POST", UPLOAD, upload_document(new_id(400 + n)),
                                 {"Content-Type": "application/json"})[0] for n in range(12)]
        self.assertIn(429, statuses)

    def test_checker_and_report_page_through_nginx(self):
        state = ARGS.state
        pki = state / "pki"
        proxy = fixtures.Service(pki)
        proxy.backend = lambda host: (("127.0.0.1", self.port)
                                      if host == fixtures.SERVICE_HOST else None)
        inventory = self.root / "inventory.json"
        inventory.write_text(json.dumps({"OS": "Windows 11 Pro", "CPU": "AMD Ryzen 5 3600",
                                         "GPU": "NVIDIA GeForce RTX 3060", "RamGB": 16,
                                         "Locale": "en-US"}))
        fixtures.browser_log(state).unlink(missing_ok=True)
        try:
            time.sleep(3)  # let the upload rate recover from the other test
            result = fixtures.run_wine(state, ["wine", ARGS.exe], check=False, DISPLAY=None,
                                       HTTPS_PROXY=proxy.proxy_url(),
                                       STANDIN_OUTPUT=fixtures.windows_path(inventory))
            self.assertEqual(result.returncode, 0)
        finally:
            proxy.stop()
        saved = fixtures.scan_file(state).read_bytes()
        scan_id = json.loads(saved)["scanId"]
        self.assertEqual(self.request("GET", f"{UPLOAD}/{scan_id}")[:2], (200, saved))
        link = fixtures.browser_links(state)[0]
        self.assertTrue(link.endswith(f"#id={scan_id}"))
        page = fixtures.chromium(
            f"--host-resolver-rules=MAP {fixtures.SERVICE_HOST}:443 127.0.0.1:{self.port}",
            f"--ignore-certificate-errors-spki-list={fixtures.spki_hash(pki / 'server.pem')}",
            "--virtual-time-budget=5000", "--dump-dom", link).stdout
        self.assertIn('data-part="cpu" data-verdict="recommended"', page)
        self.assertIn('data-part="gpu" data-verdict="recommended"', page)


if __name__ == "__main__":
    ARGS, rest = fixtures.parse_args_known(sys.argv[1:])
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
