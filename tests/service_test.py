#!/usr/bin/env python3
"""Tests of dist/pc-check-service: the API, durability, concurrency, the
report page in headless Chromium, and the shipped checker against it."""
import base64
import json
import os
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
import fixtures  # noqa: E402

ARGS = None
SERVICE = None  # path of the service executable


def upload_document(scan_id, cpu="Test CPU", **hardware):
    base = {"Platform": "Windows", "OS": "Microsoft Windows 11 Pro", "Arch": "64-bit",
            "CPU": cpu, "GPU": "Test GPU", "DirectX": "11.0+", "RamGB": 15.9375,
            "Disks": [{"Name": "C:", "FreeGB": 212.5}], "WindowsMajor": 10,
            "WindowsClient": True, "NativeX64": True, "Desktop": True}
    base.update(hardware)
    # Raw UTF-8, as the checker writes it.
    return json.dumps({"scanId": scan_id, "hardware": base}, separators=(",", ":"),
                      ensure_ascii=False).encode()


def new_id(n):
    return base64.urlsafe_b64encode(n.to_bytes(32, "big")).decode().rstrip("=")


def start_service(database, *extra):
    return fixtures.RunningService(SERVICE, database, *extra)


POSTGRES = None  # the tests' PostgreSQL server, started once


def setUpModule():
    global POSTGRES
    POSTGRES = fixtures.Postgres()


def tearDownModule():
    POSTGRES.stop()


class StorageCases:
    """The API's cases, run on each storage backend."""

    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.database = self.new_database()
        self.service = start_service(self.database)

    def tearDown(self):
        self.service.stop()
        self.directory.cleanup()

    def test_bad_input_is_refused_and_nothing_stored(self):
        good = upload_document(new_id(1))
        cases = [
            ("too large", upload_document(new_id(2), cpu="x" * 70000), "application/json", 413),
            ("wrong type", good, "text/plain", 415),
            ("malformed", b'{"scanId":', "application/json", 400),
            ("cut short", good[:-10], "application/json", 400),
            ("not an object", b"[1,2]", "application/json", 400),
            ("short id", upload_document("abc"), "application/json", 400),
            ("id with ../", upload_document("../" + new_id(3)[3:]), "application/json", 400),
            ("id with padding", upload_document(new_id(4)[:42] + "="), "application/json", 400),
            ("hardware not an object", json.dumps({"scanId": new_id(5), "hardware": []}).encode(),
             "application/json", 400),
            ("RamGB as text", upload_document(new_id(6), RamGB="16"), "application/json", 400),
            ("WindowsMajor fraction", upload_document(new_id(7), WindowsMajor=10.5),
             "application/json", 400),
            ("disk without name", upload_document(new_id(8), Disks=[{"FreeGB": 1}]),
             "application/json", 400),
        ]
        for name, body, content_type, status in cases:
            with self.subTest(name):
                self.assertEqual(self.service.upload(body, content_type)[0], status)
        for n in range(2, 9):
            self.assertEqual(self.service.request("GET", f"/api/device-check/scans/{new_id(n)}")[0],
                             404)

    def test_store_read_delete_and_never_overwrite(self):
        scan_id = new_id(10)
        body = upload_document(scan_id)
        status, answer, _ = self.service.upload(body, "application/json; charset=utf-8")
        self.assertEqual((status, json.loads(answer)), (200, {"state": "stored"}))
        self.assertEqual(self.service.upload(upload_document(scan_id, cpu="other"))[0], 409)
        status, stored, headers = self.service.request("GET", f"/api/device-check/scans/{scan_id}")
        self.assertEqual((status, stored), (200, body))
        self.assertEqual(headers.get("Cache-Control"), "no-store")
        for path in ["/api/device-check/scans/..%2f..%2fetc", "/api/device-check/scans/%2e%2e",
                     "/api/device-check/scans/", f"/api/device-check/scans/{new_id(11)}",
                     "/api/device-check/scans"]:
            with self.subTest(path):
                self.assertIn(self.service.request("GET", path)[0], (404, 405))
        self.assertEqual(self.service.request("DELETE", f"/api/device-check/scans/{scan_id}")[0], 200)
        self.assertEqual(self.service.request("GET", f"/api/device-check/scans/{scan_id}")[0], 404)
        self.assertEqual(self.service.request("DELETE", f"/api/device-check/scans/{scan_id}")[0], 404)

    def test_a_stored_scan_survives_a_restart(self):
        scan_id = new_id(20)
        body = upload_document(scan_id)
        self.assertEqual(self.service.upload(body)[0], 200)
        self.service.stop()
        self.service = start_service(self.database)
        self.assertEqual(self.service.request("GET", f"/api/device-check/scans/{scan_id}")[:2],
                         (200, body))

    def test_concurrent_uploads_are_all_stored_once(self):
        results = {}

        def upload(n):
            results[n] = self.service.upload(upload_document(new_id(100 + n)))[:2]
        threads = [threading.Thread(target=upload, args=(n,)) for n in range(50)]
        start = time.monotonic()
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        seconds = time.monotonic() - start
        print(f"[ note ] 50 concurrent uploads stored in {seconds:.2f} s "
              f"({50 / seconds:.0f} uploads/s)")
        self.assertEqual({n: r[0] for n, r in results.items()}, {n: 200 for n in range(50)})
        for n in range(50):
            self.assertEqual(self.service.request("GET", f"/api/device-check/scans/{new_id(100 + n)}")[1],
                             upload_document(new_id(100 + n)))

    def test_a_retry_with_the_same_bytes_is_stored_once(self):
        scan_id = new_id(12)
        body = upload_document(scan_id)
        self.assertEqual(self.service.upload(body)[:2], (200, b'{"state":"stored"}'))
        self.assertEqual(self.service.upload(body)[:2], (200, b'{"state":"stored"}'))
        self.assertEqual(self.service.upload(upload_document(scan_id, cpu="other"))[0], 409)
        self.assertEqual(self.service.request("GET", f"/api/device-check/scans/{scan_id}")[:2],
                         (200, body))
        self.assertEqual(self.service.request("GET", "/healthz")[0], 200)


class OnPostgres(StorageCases, unittest.TestCase):
    def new_database(self):
        return POSTGRES.fresh_database()


class Service(StorageCases, unittest.TestCase):
    def new_database(self):
        return Path(self.directory.name) / "scans.sqlite3"

    # ---- the report page --------------------------------------------------

    def render(self, path):
        """The page's DOM after its script ran, from headless Chromium."""
        return fixtures.chromium("--virtual-time-budget=5000", "--dump-dom",
                                 f"http://127.0.0.1:{self.service.port}{path}").stdout

    def test_report_page_in_both_languages_shows_scan_values_as_text(self):
        scan_id = new_id(30)
        hostile = "<img src=x onerror=document.title='owned'>"
        self.assertEqual(self.service.upload(upload_document(scan_id, cpu=hostile))[0], 200)
        english = self.render(f"/pc-check/report/#id={scan_id}")
        self.assertIn("&lt;img src=x onerror=document.title='owned'&gt;", english)
        self.assertNotIn("<img", english)
        self.assertIn("<title>PC Check report</title>", english)
        self.assertIn('<html lang="en">', english)
        # Processor and graphics are names no list knows: left to compare.
        self.assertIn('data-overall="compare"', english)
        self.assertIn("Your PC meets the requirements of TAM VEX that could be judged. "
                      "Not judged: Processor, Graphics.", english)
        chinese = self.render(f"/zh/pc-check/report/#id={scan_id}")
        self.assertIn("在可判断的项目中，您的电脑达到 TAM VEX 的配置要求。未判断的项目：处理器、显卡。",
                      chinese)
        self.assertIn("<title>电脑检测报告</title>", chinese)
        self.assertIn("&lt;img src=x", chinese)

    def test_report_page_says_not_found_and_shows_unknowns_plainly(self):
        self.assertIn("No scan was found for this link.",
                      self.render(f"/pc-check/report/#id={new_id(40)}"))
        self.assertIn("No scan was found for this link.", self.render("/pc-check/report/#id=../x"))
        empty = new_id(41)
        self.assertEqual(self.service.upload(upload_document(
            empty, cpu="", OS="", GPU="", DirectX="", RamGB=0, Disks=None, WindowsMajor=0,
            NativeX64=False))[0], 200)
        page = self.render(f"/pc-check/report/#id={empty}")
        self.assertNotIn("below minimum", page)
        self.assertIn('data-overall="unknown"', page)
        self.assertIn("Your PC could not be judged against TAM VEX.", page)

    def test_delete_button_removes_the_scan(self):
        scan_id = new_id(50)
        self.assertEqual(self.service.upload(upload_document(scan_id))[0], 200)
        browser = Path(__file__).parent / "browser"
        subprocess.run(["npm", "install", "--no-audit", "--no-fund", "--silent"], cwd=browser,
                       check=True)
        clicked = subprocess.run(
            ["node", browser / "delete_scan.js",
             f"http://127.0.0.1:{self.service.port}/pc-check/report/#id={scan_id}"],
            capture_output=True, text=True, timeout=120,
            env=dict(os.environ, CHROMIUM_FLAGS=json.dumps(fixtures.CHROMIUM_FLAGS)))
        self.assertEqual(clicked.returncode, 0, clicked.stderr)
        self.assertEqual(self.service.request("GET", f"/api/device-check/scans/{scan_id}")[0], 404)

    def test_report_page_in_chromium(self):
        two_products = Path(__file__).parent / "report/two-products.json"
        service = start_service(Path(self.directory.name) / "browser.sqlite3",
                                "--requirements", str(two_products))
        documents = {
            "good": dict(CPU="Intel(R) Core(TM) i5-10400", GPU="NVIDIA GeForce RTX 3060",
                         RamGB=16, WindowsMajor=11),
            "weak": dict(CPU="Intel(R) Core(TM) i5-2400", GPU="NVIDIA GeForce GT 710",
                         RamGB=2, DirectX="", Disks=[{"Name": "C:", "FreeGB": 5}]),
            "empty": dict(OS="", CPU="", GPU="", RamGB=0, DirectX="", Disks=None,
                          WindowsMajor=0, NativeX64=False),
            "long": dict(CPU="X" * 60000),
            "bidi": dict(CPU="Intel \u202eevil\u202c Core", GPU="after"),
        }
        scans = {}
        try:
            for n, (name, hardware) in enumerate(documents.items()):
                scans[name] = new_id(60 + n)
                body = upload_document(scans[name], **hardware)
                self.assertEqual(service.upload(body)[0], 200, name)
            browser = Path(__file__).parent / "browser"
            subprocess.run(["npm", "install", "--no-audit", "--no-fund", "--silent"],
                           cwd=browser, check=True)
            result = subprocess.run(
                ["node", "--test", browser / "report.test.mjs"], capture_output=True, text=True,
                timeout=300, env=dict(os.environ, SERVICE_URL=f"http://127.0.0.1:{service.port}",
                                      SCANS=json.dumps(scans),
                                      CHROMIUM_FLAGS=json.dumps(fixtures.CHROMIUM_FLAGS)))
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        finally:
            service.stop()

    def test_page_headers_forbid_inline_script(self):
        status, _, headers = self.service.request("GET", "/pc-check/report/")
        self.assertEqual(status, 200)
        policy = headers["Content-Security-Policy"]
        self.assertIn("script-src 'self'", policy)
        self.assertNotIn("unsafe-inline", policy)


class CheckerAgainstService(unittest.TestCase):
    """The shipped executable under Wine, uploading to the real service over
    TLS through the CONNECT proxy."""

    def test_normal_run_is_stored_by_the_service(self):
        state = ARGS.state
        pki = state / "pki"
        with tempfile.TemporaryDirectory() as directory:
            service = start_service(Path(directory) / "scans.sqlite3",
                                     "--cert", str(pki / "server.pem"), "--key",
                                     str(pki / "server.key"))
            proxy = fixtures.Service(pki)
            proxy.backend = lambda host: (("127.0.0.1", service.port)
                                          if host == fixtures.SERVICE_HOST else None)
            inventory = Path(directory) / "inventory.json"
            inventory.write_text(json.dumps({"OS": "Windows 11", "CPU": "Real Service CPU",
                                             "Locale": "en-US"}))
            try:
                result = fixtures.run_wine(state, ["wine", ARGS.exe], check=False, DISPLAY=None,
                                           HTTPS_PROXY=proxy.proxy_url(),
                                           STANDIN_OUTPUT=fixtures.windows_path(inventory))
                self.assertEqual(result.returncode, 0)
                saved = fixtures.scan_file(state).read_bytes()
                scan_id = json.loads(saved)["scanId"]
                context = ssl.create_default_context(cafile=str(pki / "ca.pem"))
                context.check_hostname = False
                status, stored, _ = service.request("GET", f"/api/device-check/scans/{scan_id}",
                                                    context=context)
                self.assertEqual((status, stored), (200, saved))
            finally:
                proxy.stop()
                service.stop()


if __name__ == "__main__":
    ARGS, rest = fixtures.parse_args_known(sys.argv[1:])
    SERVICE = ARGS.service
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
