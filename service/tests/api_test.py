#!/usr/bin/env python3
"""Tests of dist/pc-check-service: the API on both storage backends, what
every answer carries, the page's assets, and the report page in headless
Chromium."""
import gzip
import json
import os
import re
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent / "support"))
import browser  # noqa: E402
from postgres import start_postgres_and_pki, stop_postgres_and_pki  # noqa: E402
from service import ROOT, UPLOAD, RunningService, new_id, upload_document  # noqa: E402

POSTGRES = None  # the tests' PostgreSQL server, started once
PKI = None  # a throw-away CA and the service host's certificate


def setUpModule():
    global POSTGRES, PKI
    POSTGRES, PKI = start_postgres_and_pki()


def tearDownModule():
    stop_postgres_and_pki(POSTGRES, PKI)


def tls_context():
    context = ssl.create_default_context(cafile=str(Path(PKI.name) / "ca.pem"))
    context.check_hostname = False
    return context


class StorageCases:
    """The API's cases, run on each storage backend."""

    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.database = self.new_database()
        self.service = RunningService(self.database)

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
            # What two parsers could read two ways, or a number past its field.
            ("scanId twice", upload_document(new_id(9)).replace(
                b'{"scanId":', b'{"scanId":"' + new_id(12).encode() + b'","scanId":', 1),
             "application/json", 400),
            ("hardware twice", upload_document(new_id(13))[:-1] + b',"hardware":{}}',
             "application/json", 400),
            ("CPU twice inside hardware", upload_document(new_id(14)).replace(
                b'"CPU":', b'"CPU":"x","CPU":', 1), "application/json", 400),
            ("byte order mark", b"\xef\xbb\xbf" + upload_document(new_id(15)),
             "application/json", 400),
            ("WindowsMajor past 64 bits", upload_document(new_id(16)).replace(
                b'"WindowsMajor":10', b'"WindowsMajor":18446744073709551615'),
             "application/json", 400),
            ("RamGB past a double", upload_document(new_id(17)).replace(
                b'"RamGB":15.9375', b'"RamGB":1e400'), "application/json", 400),
            ("FreeGB past a double", upload_document(new_id(18)).replace(
                b'"FreeGB":212.5', b'"FreeGB":-1e400'), "application/json", 400),
        ]
        for name, body, content_type, status in cases:
            with self.subTest(name):
                self.assertEqual(self.service.upload(body, content_type)[0], status)
        for n in [*range(2, 10), *range(12, 19)]:
            self.assertEqual(self.service.request("GET", f"/api/device-check/scans/{new_id(n)}")[0],
                             404)
        status, answer, _ = self.service.upload(upload_document(new_id(19))[:-1] + b',"hardware":{}}')
        self.assertEqual(json.loads(answer), {"error": "a member of the upload is given twice"})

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
        self.service = RunningService(self.database)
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
        return browser.chromium("--virtual-time-budget=5000", "--dump-dom",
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
        self.assertIn("Your PC meets the requirements of <bdi>TAM VEX</bdi> that could be judged. "
                      "Not judged: processor and graphics.", english)
        chinese = self.render(f"/zh/pc-check/report/#id={scan_id}")
        self.assertIn("在可判断的项目中，您的电脑达到《<bdi>TAM VEX</bdi>》的配置要求。未判断的项目：处理器和显卡。",
                      chinese)
        self.assertIn("<title>PC Check 检测报告</title>", chinese)
        self.assertIn("&lt;img src=x", chinese)
        # A product the service does not offer: said, and the one shown named.
        unknown = self.render(f"/pc-check/report/#id={scan_id}&for=no%20such%20product")
        self.assertIn("There is no product named “<bdi>no such product</bdi>”; this report is for "
                      "<bdi>TAM VEX</bdi>.", unknown)
        self.assertIn('data-overall="compare"', unknown)

    def test_report_page_says_not_found_and_shows_unknowns_plainly(self):
        self.assertIn("No scan was found for this link.",
                      self.render(f"/pc-check/report/#id={new_id(40)}"))
        self.assertIn("No scan was found for this link.", self.render("/pc-check/report/#id=../x"))
        self.assertIn("No scan was found for this link.", self.render("/pc-check/report/#new&id=x"))
        self.assertIn("run the PC Check program (pc-check.exe) on it again",
                      self.render("/pc-check/report/#new"))
        empty = new_id(41)
        self.assertEqual(self.service.upload(upload_document(
            empty, cpu="", OS="", GPU="", DirectX="", RamGB=0, Disks=None, WindowsMajor=0,
            NativeX64=False))[0], 200)
        page = self.render(f"/pc-check/report/#id={empty}")
        self.assertNotIn("below minimum", page)
        self.assertIn('data-overall="unknown"', page)
        self.assertIn("Your PC could not be judged against the requirements of <bdi>TAM VEX</bdi>.", page)

    def test_report_page_in_chromium(self):
        two_products = Path(__file__).parent / "report/two-products.json"
        directory = Path(self.directory.name)
        service = RunningService(directory / "browser.sqlite3", "--requirements", two_products)
        spare = RunningService(directory / "spare.sqlite3")
        # A product of four levels, and a PC at the third.
        levels = RunningService(directory / "levels.sqlite3", "--requirements",
                                Path(__file__).parent / "report/four-levels.json")
        documents = {
            "good": dict(CPU="Intel(R) Core(TM) i5-10400", GPU="NVIDIA GeForce RTX 3060",
                         RamGB=16, WindowsMajor=11),
            "weak": dict(CPU="Intel(R) Core(TM) i5-2400", GPU="NVIDIA GeForce GT 710",
                         RamGB=2, DirectX="", Disks=[{"Name": "C:", "FreeGB": 5}]),
            "empty": dict(OS="", CPU="", GPU="", RamGB=0, DirectX="", Disks=None,
                          WindowsMajor=0, NativeX64=False),
            "long": dict(CPU="X" * 60000),
            "bidi": dict(CPU="Intel \u202eevil\u202c Core", GPU="after"),
            "doomed": {},
            "twice": {},
        }
        # Judged against the shipped product: memory as the whole GB installed
        # (15.7 meets 16; 32-bit Windows shows 3.2 of 4), free space in whole
        # GB, and PCs whose headline leads with a first step.
        shipped = {
            "nearly16": dict(RamGB=15.7, Disks=[{"Name": "C:", "FreeGB": 60}]),
            "usable32": dict(RamGB=3.2, NativeX64=False, Disks=[{"Name": "C:", "FreeGB": 60.9}]),
            "snapdragon": dict(Arch="ARM 64-bit Processor", NativeX64=False, Desktop=False,
                               CPU="Snapdragon(R) X Elite - X1E78100 - Qualcomm(R) Oryon(TM) CPU",
                               GPU="Qualcomm(R) Adreno(TM) X1-85 GPU"),
            "driverLaptop": dict(CPU="AMD Ryzen 7 5800H with Radeon Graphics", RamGB=16,
                                 GPU="Intel(R) UHD Graphics, Microsoft Basic Display Adapter",
                                 Desktop=False),
            "basicOnly": dict(CPU="AMD Ryzen 5 3600 6-Core Processor",
                              GPU="Microsoft Basic Display Adapter", DirectX=""),
            "celeron": dict(CPU="Intel(R) Celeron(R) N4020 CPU @ 1.10GHz",
                            GPU="Intel(R) UHD Graphics 600", Desktop=False, RamGB=4),
            "win7": dict(OS="Microsoft Windows 7 Professional", WindowsMajor=7, NativeX64=False,
                         RamGB=3, CPU="Intel(R) Core(TM) i3-2100 CPU @ 3.10GHz",
                         GPU="NVIDIA GeForce GT 610", DirectX=""),
            "unlisted": dict(CPU="AMD Ryzen 5 3600 6-Core Processor", GPU="Acme Render 9000"),
        }
        scans = {}
        try:
            for n, (name, hardware) in enumerate(documents.items()):
                scans[name] = new_id(60 + n)
                body = upload_document(scans[name], **hardware)
                self.assertEqual(service.upload(body)[0], 200, name)
            for n, (name, hardware) in enumerate(shipped.items()):
                scans[name] = new_id(70 + n)
                body = upload_document(scans[name], **hardware)
                self.assertEqual(self.service.upload(body)[0], 200, name)
            spare_scan = new_id(80)
            self.assertEqual(spare.upload(upload_document(spare_scan))[0], 200)
            scans["third"] = new_id(81)
            self.assertEqual(levels.upload(upload_document(
                scans["third"], CPU="AMD Ryzen 7 7700X 8-Core Processor",
                GPU="NVIDIA GeForce RTX 3070", RamGB=31.9, WindowsMajor=10))[0], 200)
            browser.install_playwright()
            result = subprocess.run(
                ["node", "--test", browser.BROWSER_TESTS / "report.test.mjs"],
                capture_output=True, text=True, timeout=300,
                env=dict(os.environ, SERVICE_URL=f"http://127.0.0.1:{service.port}",
                         SHIPPED_URL=f"http://127.0.0.1:{self.service.port}",
                         LEVELS_URL=f"http://127.0.0.1:{levels.port}",
                         SHOTS=os.environ.get("SHOTS", ""),
                         SCANS=json.dumps(scans), SPARE_URL=f"http://127.0.0.1:{spare.port}",
                         SPARE_PID=str(spare.process.pid), SPARE_SCAN=spare_scan,
                         CHROMIUM_FLAGS=json.dumps(browser.CHROMIUM_FLAGS)))
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        finally:
            service.stop()
            spare.stop()
            levels.stop()

    def test_report_api_judges_in_the_service(self):
        scan_id = new_id(90)
        self.assertEqual(self.service.upload(upload_document(
            scan_id, CPU="Intel(R) Core(TM) i5-7200U CPU @ 2.50GHz",
            GPU="Microsoft Basic Display Adapter", RamGB=3.9, DirectX="",
            Disks=[{"Name": "C:", "FreeGB": 12}, {"Name": "D:", "FreeGB": 40.5}]))[0], 200)
        for query in ("", "?for=TAM+VEX", "?for=no%20such%20product"):
            status, body, headers = self.service.request(
                "GET", f"{UPLOAD}/{scan_id}/report{query}")
            self.assertEqual(status, 200, query)
            report = json.loads(body)
            self.assertEqual((report["product"], report["products"]), ("TAM VEX", ["TAM VEX"]))
        self.assertEqual(headers["Cache-Control"], "no-store")
        lines = {line["part"]: line for line in report["lines"]}
        self.assertEqual(report["overall"], "below")
        # Direct3D waits on the missing driver with the graphics: neither is a verdict.
        self.assertEqual(report["short"], ["cpu", "ram", "disk"])
        # Windows names the model as the catalogue does, but for its marks and clock.
        self.assertNotIn("matched", lines["cpu"])
        self.assertEqual(lines["gpu"]["verdict"], "unknown")
        self.assertEqual(lines["directx"]["verdict"], "unknown")
        self.assertEqual(lines["gpu"]["advice"], {"code": "installGraphicsDriver"})
        # Far below: one summary, the driver said once, the steps in order.
        self.assertEqual(report["lead"], {"code": "farBelow", "parts": ["cpu", "ram", "disk"]})
        self.assertIsNone(lines["directx"]["advice"])
        self.assertEqual(report["steps"], ["cpu", "gpu", "ram", "disk"])
        self.assertEqual(lines["ram"]["advice"],
                         {"code": "addMemory", "toMinimumGB": 4, "toRecommendedGB": 12})
        self.assertEqual(lines["disk"]["advice"], {"code": "freeDisk", "drive": "D:",
                                                   "toMinimumGB": 10, "toRecommendedGB": 60})
        self.assertEqual(report["requirements"]["minimum"]["RamGB"], 8)
        for path in (f"{UPLOAD}/{new_id(91)}/report", f"{UPLOAD}/..%2f/report"):
            self.assertEqual(self.service.request("GET", path)[0], 404, path)

    def test_lighthouse_finds_nothing_to_mend_on_the_report(self):
        scan_id = new_id(95)
        self.assertEqual(self.service.upload(upload_document(scan_id))[0], 200)
        browser.install_playwright()
        output = Path(self.directory.name) / "lighthouse.json"
        flags = " ".join(["--headless", *browser.CHROMIUM_FLAGS])
        result = subprocess.run(
            [browser.BROWSER_TESTS / "node_modules/.bin/lighthouse",
             f"http://127.0.0.1:{self.service.port}/pc-check/report/#id={scan_id}",
             f"--chrome-flags={flags}", "--only-categories=accessibility,best-practices",
             "--output=json", f"--output-path={output}", "--quiet"],
            capture_output=True, text=True, timeout=180,
            env=dict(os.environ, CHROME_PATH="/usr/bin/chromium"))
        self.assertEqual(result.returncode, 0, result.stderr)
        report = json.loads(output.read_text())
        failed = [audit["id"] for audit in report["audits"].values()
                  if audit.get("scoreDisplayMode") == "binary" and audit.get("score") == 0]
        self.assertEqual(failed, [])
        for category in ("accessibility", "best-practices"):
            self.assertEqual(report["categories"][category]["score"], 1, category)

    def test_page_headers_forbid_inline_script(self):
        status, _, headers = self.service.request("GET", "/pc-check/report/")
        self.assertEqual(status, 200)
        policy = headers["Content-Security-Policy"]
        self.assertIn("script-src 'self'", policy)
        self.assertNotIn("unsafe-inline", policy)


class Words(unittest.TestCase):
    """Each language's strings file against English's, the report's and the
    audience's: every text there, nothing more, and the same values put into
    it."""

    STRINGS = ROOT / "service/report/strings"
    PAGES_TABLE = ROOT / "service/src/api/pages.cpp"

    PLURAL = {"zero", "one", "two", "few", "many", "other"}

    @classmethod
    def pages(cls):
        """Each page's strings and how many languages speak it: the report
        all twelve, the audience English and Chinese, or all twelve once the
        page table gives it in every language."""
        every = re.search(r"audienceInEveryLanguage = (true|false);", cls.PAGES_TABLE.read_text())
        return [(cls.STRINGS, 12), (cls.STRINGS / "audience", 12 if every[1] == "true" else 2)]

    @staticmethod
    def forms(value):
        """A text given per plural category, [its texts] and [the numbers it
        is chosen by] ("count" for bare forms), forms within forms; None
        for a group of texts."""
        if isinstance(value, str):
            return [value], []
        number = None
        if isinstance(value, dict) and len(value) == 1 and set(value) & Words.PLURAL == set():
            number, value = next(iter(value.items()))
        if not (isinstance(value, dict) and "other" in value and set(value) <= Words.PLURAL):
            return None
        texts, numbers = [], [number or "count"]
        for form in value.values():
            inner = Words.forms(form)
            if inner is None:
                return None
            texts += inner[0]
            numbers += inner[1]
        return texts, numbers

    @staticmethod
    def flat(words, prefix=""):
        """{dotted key: ([its texts], [the numbers its forms are chosen by])}."""
        texts = {}
        for key, value in words.items():
            forms = Words.forms(value)
            if forms is None:
                texts.update(Words.flat(value, f"{prefix}{key}."))
            else:
                texts[prefix + key] = forms
        return texts

    def test_every_language_has_every_text_english_has_and_no_other(self):
        for directory, languages in self.pages():
            english = self.flat(json.loads((directory / "en.json").read_text()))
            files = sorted(directory.glob("*.json"))
            self.assertEqual(len(files), languages, [f.name for f in files])
            for file in files:
                texts = self.flat(json.loads(file.read_text()))
                with self.subTest(file=str(file.relative_to(self.STRINGS))):
                    self.assertEqual(sorted(set(english) - set(texts)), [], "missing")
                    self.assertEqual(sorted(set(texts) - set(english)), [], "not in English")
                    for key, (forms, numbers) in texts.items():
                        placeholders = sorted(re.findall(r"\{(\w+)\}", english[key][0][-1]))
                        # Forms are chosen by a number the text holds.
                        for number in set(numbers) - {"count"}:
                            self.assertIn(number, placeholders, key)
                        for text in forms:
                            self.assertEqual(sorted(re.findall(r"\{(\w+)\}", text)), placeholders, key)
                            # A figure and its unit or its ± never part at a line's end.
                            self.assertNotRegex(text, r"[\d}] +(GB|ГБ|Go|%|±)|± +[\d{]", key)

    def test_the_language_choice_and_the_filler_tables(self):
        for tests in ("language.test.mjs", "grammar.test.mjs"):
            result = subprocess.run(["node", "--test", browser.BROWSER_TESTS / tests],
                                    capture_output=True, text=True, timeout=60)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


class Answers(unittest.TestCase):
    """What every answer carries, over TLS, the parser's refusals included."""

    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory()
        keys = Path(PKI.name)
        cls.service = RunningService(Path(cls.directory.name) / "scans.sqlite3",
                                     "--cert", keys / "server.pem", "--key", keys / "server.key")
        cls.stored = new_id(900)
        assert cls.service.upload(upload_document(cls.stored), context=tls_context())[0] == 200

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        cls.directory.cleanup()

    def exchange(self, request):
        """The status, headers and body of the first answer to raw bytes."""
        answer = self.service.raw(request, context=tls_context())
        head, _, body = answer.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        headers = dict(line.split(": ", 1) for line in lines[1:])
        return int(lines[0].split()[1]), headers, body

    def test_every_answer_has_the_same_headers_and_error_shape(self):
        body = upload_document(new_id(901))
        other = upload_document(new_id(901), cpu="other")
        # Each on a connection of its own, closed after the answer.
        post = (b"POST " + UPLOAD.encode() + b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                b"Content-Type: application/json\r\n")
        cases = [
            ("stored", post + b"Content-Length: %d\r\n\r\n" % len(body) + body, 200),
            ("page", b"GET /pc-check/report/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200),
            ("unknown scan", f"GET {UPLOAD}/{new_id(902)} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode(),
             404),
            ("wrong method", b"PUT /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
             405),
            ("conflict", post + b"Content-Length: %d\r\n\r\n" % len(other) + other, 409),
            ("too large", post + b"Content-Length: 70000\r\n\r\n" + b" " * 70000, 413),
            ("two lengths", post + b"Content-Length: %d\r\nContent-Length: %d\r\n\r\n"
             % (len(body), len(body)) + body, 400),
            ("head too large", post + b"X-Pad: a\r\n" * 2000 + b"\r\n", 431),
        ]
        for name, request, expected in cases:
            with self.subTest(name):
                status, headers, answer = self.exchange(request)
                self.assertEqual(status, expected)
                self.assertEqual(headers.get("Strict-Transport-Security"), "max-age=31536000")
                self.assertEqual(headers.get("X-Content-Type-Options"), "nosniff")
                self.assertIn("default-src 'none'", headers.get("Content-Security-Policy", ""))
                if status >= 400:
                    error = json.loads(answer[:int(headers["Content-Length"])])
                    self.assertEqual(list(error), ["error"])
                    self.assertEqual(headers.get("Cache-Control"), "no-store")
                if status == 405:
                    self.assertEqual(headers.get("Allow"), "GET, HEAD")
        # The refusals are logged with their method and path like any answer.
        log = self.service.log()
        self.assertIn(f"POST {UPLOAD} 413 ", log)
        self.assertIn(f"POST {UPLOAD} 400 ", log)

    def test_head_is_answered_wherever_get_is(self):
        context = tls_context()
        for path in ("/pc-check/report/", "/zh/pc-check/report/", "/pc-check/assets/report.mjs",
                     f"{UPLOAD}/{self.stored}/report", "/healthz", f"{UPLOAD}/{self.stored}",
                     f"{UPLOAD}/{new_id(903)}"):
            with self.subTest(path):
                get = self.service.request("GET", path, context=context)
                head = self.service.request("HEAD", path, context=context)
                self.assertEqual(head[0], get[0])
                self.assertEqual(head[1], b"")
                self.assertEqual(head[2]["Content-Length"], str(len(get[1])))
                self.assertEqual(head[2].get("ETag"), get[2].get("ETag"))
        for path, allow in [(UPLOAD, "POST"), (f"{UPLOAD}/{self.stored}", "GET, HEAD, DELETE"),
                            ("/pc-check/report/", "GET, HEAD")]:
            with self.subTest(path):
                status, _, headers = self.service.request("PATCH", path, context=context)
                self.assertEqual((status, headers.get("Allow")), (405, allow))

    def test_page_and_assets_are_revalidated_and_compressed(self):
        context = tls_context()
        for path in ("/pc-check/report/", "/pc-check/assets/report.mjs",
                     "/pc-check/assets/report.css"):
            with self.subTest(path):
                status, plain, headers = self.service.request("GET", path, context=context)
                self.assertEqual(status, 200)
                self.assertEqual(headers["Cache-Control"], "no-cache")
                self.assertRegex(headers["ETag"], r'^"[0-9a-f]{32}"$')
                again = self.service.request("GET", path, context=context,
                                             headers={"If-None-Match": headers["ETag"]})
                self.assertEqual(again[:2], (304, b""))
                packed = self.service.request("GET", path, context=context,
                                              headers={"Accept-Encoding": "br, gzip"})
                self.assertEqual(packed[2]["Content-Encoding"], "gzip")
                self.assertEqual(gzip.decompress(packed[1]), plain)
                self.assertNotEqual(packed[2]["ETag"], headers["ETag"])
                self.assertEqual(packed[2]["Vary"], "Accept-Encoding")
                # A gzip tag does not revalidate the plain form, nor q=0 take gzip.
                refused = self.service.request("GET", path, context=context, headers={
                    "Accept-Encoding": "gzip;q=0", "If-None-Match": packed[2]["ETag"]})
                self.assertEqual((refused[0], refused[1]), (200, plain))
                self.assertNotIn("Content-Encoding", refused[2])
        english = self.service.request("GET", "/pc-check/report/", context=context)
        chinese = self.service.request("GET", "/zh/pc-check/report/", context=context)
        self.assertIn(b'<html lang="zh">', chinese[1])
        self.assertNotEqual(english[2]["ETag"], chinese[2]["ETag"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
