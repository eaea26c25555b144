#!/usr/bin/env python3
"""The shipped executable under Wine against the real service: directly over
TLS, and through the reference nginx site; the report page it opens, through
nginx, in headless Chromium."""
import json
import ssl
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
import wine  # noqa: E402
from browser import as_service_host, chromium  # noqa: E402
from fake_service import Service  # noqa: E402
from nginx import Nginx  # noqa: E402
from pki import SERVICE_HOST  # noqa: E402
from service import UPLOAD, RunningService  # noqa: E402

ARGS = None


class CheckerAgainstService(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.root = Path(self.directory.name)
        self.pki = ARGS.state / "pki"
        wine.browser_log(ARGS.state).unlink(missing_ok=True)

    def tearDown(self):
        self.directory.cleanup()

    def run_checker(self, port, inventory):
        """One normal run, the service host tunnelled to `port`; the exit code."""
        proxy = Service(self.pki)
        proxy.backend = lambda host: ("127.0.0.1", port) if host == SERVICE_HOST else None
        (self.root / "inventory.json").write_text(json.dumps(inventory))
        try:
            return wine.run_wine(ARGS.state, ["wine", ARGS.exe], check=False, DISPLAY=None,
                                 HTTPS_PROXY=proxy.proxy_url(),
                                 STANDIN_OUTPUT=wine.windows_path(self.root / "inventory.json")
                                 ).returncode
        finally:
            proxy.stop()

    def test_normal_run_is_stored_by_the_service(self):
        service = RunningService(self.root / "scans.sqlite3", "--cert", self.pki / "server.pem",
                                 "--key", self.pki / "server.key", executable=ARGS.service)
        try:
            self.assertEqual(self.run_checker(service.port, {
                "OS": "Windows 11", "CPU": "Real Service CPU", "Locale": "en-US"}), 0)
            saved = wine.scan_file(ARGS.state).read_bytes()
            scan_id = json.loads(saved)["scanId"]
            context = ssl.create_default_context(cafile=str(self.pki / "ca.pem"))
            context.check_hostname = False
            self.assertEqual(service.request("GET", f"{UPLOAD}/{scan_id}", context=context)[:2],
                             (200, saved))
        finally:
            service.stop()

    def test_checker_and_report_page_through_nginx(self):
        service = RunningService(self.root / "scans.sqlite3", "--trusted-proxy", "127.0.0.1",
                                 executable=ARGS.service)
        nginx = Nginx([service.port], self.pki)
        try:
            self.assertEqual(self.run_checker(nginx.port, {
                "OS": "Windows 11 Pro", "CPU": "AMD Ryzen 5 3600",
                "GPU": "NVIDIA GeForce RTX 3060", "RamGB": 16, "Locale": "en-US"}), 0)
            saved = wine.scan_file(ARGS.state).read_bytes()
            scan_id = json.loads(saved)["scanId"]
            self.assertEqual(nginx.request("GET", f"{UPLOAD}/{scan_id}")[:2], (200, saved))
            link = wine.browser_links(ARGS.state)[0]
            self.assertTrue(link.endswith(f"#id={scan_id}"))
            page = chromium(*as_service_host(nginx.port, self.pki / "server.pem"),
                            "--virtual-time-budget=5000", "--dump-dom", link).stdout
            self.assertIn('data-part="cpu" data-verdict="recommended"', page)
            self.assertIn('data-part="gpu" data-verdict="recommended"', page)
        finally:
            nginx.stop()
            service.stop()


if __name__ == "__main__":
    ARGS, rest = wine.parse_args_known(sys.argv[1:])
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
