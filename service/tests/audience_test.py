#!/usr/bin/env python3
"""The vendor's audience figures on both storage backends: the sign-in, the
folding of small groups, the date bounds, verdict counts against a
hand-counted set, each day released once (a delete, a new epsilon, a new
product or new requirements never change a released day); and the page in
headless Chromium, whose CSV matches the API."""
import collections
import datetime
import hashlib
import json
import os
import random
import sqlite3
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent / "support"))
import browser  # noqa: E402
from postgres import Postgres  # noqa: E402
from service import ROOT, SERVICE, UPLOAD, RunningService, new_id, upload_document  # noqa: E402

AUDIENCE = "/api/device-check/audience"
TOKEN = "vendor-token-7f3a-91c2e4b8d06a"
POSTGRES = None

STRONG = dict(CPU="AMD Ryzen 5 3600 6-Core Processor", GPU="NVIDIA GeForce RTX 3060", RamGB=31.9)
WEAK = dict(CPU="Intel(R) Core(TM) i5-7200U CPU @ 2.50GHz", GPU="Intel(R) UHD Graphics 620",
            RamGB=7.9, Disks=[{"Name": "C:", "FreeGB": 30}])
NO_DRIVER = dict(STRONG, GPU="Microsoft Basic Display Adapter", DirectX="")


def setUpModule():
    global POSTGRES
    POSTGRES = Postgres()


def tearDownModule():
    POSTGRES.stop()


def counted(groups):
    """{value: scans} of the groups that count anything."""
    return {group["value"]: group["scans"] for group in groups if group["scans"]}


def today():
    return datetime.datetime.now(datetime.timezone.utc).date()


def yesterday():
    return today() - datetime.timedelta(days=1)


# The figures release closed days only: the tests move what they uploaded
# today, and its rollup, to yesterday.
CLOSE_THE_DAY = ["UPDATE scans SET stored_at = stored_at - 86400",
                 "UPDATE audience SET day = day - 1",
                 "UPDATE audience_facets SET day = day - 1"]


class AudienceCases:
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.root = Path(self.directory.name)
        tokens = self.root / "tokens"
        hashed = subprocess.run([SERVICE, "--hash-token"], input=TOKEN + "\n", text=True,
                                capture_output=True, check=True).stdout
        tokens.write_text("# the vendor's dashboard\n" + hashed)
        self.database = self.new_database()
        self.service = None
        self.restart()

    def restart(self, *extra):
        if self.service:
            self.service.stop()
        options = {"--admin-tokens": self.root / "tokens",
                   # Noise this small is 0 all but never (one cell in 10^11):
                   # exact figures to test the counting with.
                   "--audience-epsilon": "500",
                   # 366 days of figures outlast the default deadline under
                   # the sanitizers.
                   "--storage-timeout": "30"}
        # An option given in `extra` instead of its default: each is taken once.
        options.update(zip(extra[::2], extra[1::2]))
        self.service = RunningService(self.database,
                                      *[part for option in options.items() for part in option])

    def tearDown(self):
        self.service.stop()
        self.directory.cleanup()

    def figures(self, start=None, end=None, token=TOKEN):
        start, end = start or yesterday().isoformat(), end or yesterday().isoformat()
        headers = {"Authorization": f"Bearer {token}"} if token is not None else {}
        return self.service.request("GET", f"{AUDIENCE}?from={start}&to={end}", headers=headers)

    def upload(self, n, hardware):
        self.assertEqual(self.service.upload(upload_document(new_id(n), **hardware))[0], 200)

    def test_the_page_is_served_and_nothing_else_under_its_name(self):
        for path, status in [("/pc-check/audience/", 200), ("/zh/pc-check/audience/", 200),
                             ("/pc-check/assets/audience.mjs", 200),
                             ("/pc-check/assets/audience.css", 404)]:
            with self.subTest(path):
                self.assertEqual(self.service.request("GET", path)[0], status)
        self.assertEqual(self.service.request("GET", "/healthz")[0], 200)

    def test_sign_in(self):
        status, _, headers = self.figures(token=None)
        self.assertEqual(status, 401)
        self.assertEqual(headers["WWW-Authenticate"], 'Bearer realm="pc-check audience"')
        self.assertEqual(self.figures(token="wrong")[0], 401)
        self.assertEqual(self.figures()[0], 200)
        for _ in range(8):
            self.assertEqual(self.figures(token="guess")[0], 401)
        # Ten failures within a minute: this address waits a minute before
        # any token of its is looked at, the right one too.
        status, _, headers = self.figures(token="guess")
        self.assertEqual((status, headers.get("Retry-After")), (429, "60"))
        self.assertEqual(self.figures()[0], 429)
        self.assertNotIn("guess", self.service.log())
        self.assertNotIn(TOKEN, self.service.log())

    def test_verdict_counts_and_folding(self):
        for n in range(4):
            self.upload(n, STRONG)
        for n in range(4, 7):
            self.upload(n, WEAK)
        for n in range(7, 9):
            self.upload(n, NO_DRIVER)  # two: under the floor of three
        self.upload(9, dict(STRONG, CPU="Rare Prototype CPU"))
        # Today is still open: nothing of it is released.
        self.assertEqual(json.loads(self.figures(today().isoformat(), today().isoformat())[1])
                         ["days"], [])
        self.close_the_day()
        status, body, headers = self.figures()
        self.assertEqual(status, 200)
        self.assertEqual(headers["Cache-Control"], "no-store")
        figures = json.loads(body)
        self.assertEqual((figures["scans"], figures["epsilon"]), (10, 500))
        self.assertEqual(figures["days"],
                         [{"day": yesterday().isoformat(), "scans": 10, "interval": 0, "share": 1,
                           "shareInterval": 0}])
        product = figures["products"][0]
        # Strong: recommended (4); weak: below (3); without a driver, judged
        # on the rest as their reports are (2), and the rare CPU, which the
        # catalogue lacks (1): left to compare.
        self.assertEqual(counted(product["overall"]), {"recommended": 4, "below": 3, "compare": 3})
        self.assertEqual(product["overall"][0]["share"], 0.4)
        self.assertEqual(counted(product["parts"]["ram"]), {"recommended": 7, "minimum": 3})
        cpu = figures["distributions"]["cpu"]
        self.assertEqual(cpu[0], {"value": "AMD Ryzen 5 3600", "key": "amd-ryzen-5-3600",
                                  "scans": 6, "interval": 0, "share": 0.6, "shareInterval": 0,
                                  "verdicts": {"TAM VEX": "recommended"}})
        self.assertEqual(cpu[1]["value"], "Intel Core i5-7200U")
        self.assertEqual(cpu[-1]["value"], "other")
        self.assertEqual(counted(cpu), {"AMD Ryzen 5 3600": 6, "Intel Core i5-7200U": 3,
                                        "other": 1})
        self.assertEqual(counted(figures["distributions"]["directx"]),
                         {"found": 8, "not found": 2})
        # Nothing in it names a scan.
        self.assertNotIn(new_id(0), body.decode())

    def test_shortfalls_rank_the_parts_and_the_trend_gives_shares(self):
        low_memory, small_disk = dict(STRONG, RamGB=7.9), dict(STRONG, Disks=[{"Name": "C:", "FreeGB": 30}])
        for n, hardware in enumerate([STRONG, STRONG, low_memory, low_memory, small_disk,
                                      WEAK, WEAK, WEAK]):
            self.upload(n, hardware)
        self.close_the_day()
        product = json.loads(self.figures()[1])["products"][0]
        # part: below minimum, below recommended, alone below minimum, alone
        # short of recommended. Weak PCs fall short on processor, graphics
        # and disk, and reach only the minimum's memory.
        expected = {"ram": (0, 5, 0, 2), "disk": (4, 4, 1, 1), "cpu": (3, 3, 0, 0),
                    "gpu": (3, 3, 0, 0), "os": (0, 0, 0, 0), "x64": (0, 0, 0, 0),
                    "directx": (0, 0, 0, 0)}
        shortfalls = product["shortfalls"]
        self.assertEqual([s["part"] for s in shortfalls], list(expected))
        for s in shortfalls:
            self.assertEqual(tuple(s[k]["scans"] for k in ("belowMinimum", "belowRecommended",
                                                           "aloneMinimum", "aloneRecommended")),
                             expected[s["part"]], s["part"])
        self.assertEqual(shortfalls[0]["belowRecommended"]["share"], 0.625)
        daily = product["trend"]
        self.assertEqual(daily["step"], "day")
        self.assertEqual({v: f["share"] for v, f in daily["points"][0]["verdicts"].items() if f["scans"]},
                         {"recommended": 0.25, "minimum": 0.25, "below": 0.5})
        # Long ranges go by the week, the last week cut at the range's end.
        start = (yesterday() - datetime.timedelta(days=69)).isoformat()
        weekly = json.loads(self.figures(start)[1])["products"][0]["trend"]
        self.assertEqual((weekly["step"], len(weekly["points"])), ("week", 10))
        self.assertEqual(weekly["points"][-1]["to"], yesterday().isoformat())
        self.assertEqual(sum(p["scans"] for p in weekly["points"]), 8)

    def test_the_figures_count_what_the_reports_say(self):
        # Scans of every awkward kind: a full or tiny disk, none listed,
        # 32-bit and old Windows, the basic adapter beside built-in graphics
        # or alone, generic names, laptops.
        pools = {
            "CPU": ["AMD Ryzen 5 3600 6-Core Processor", "Intel(R) Celeron(R) N4020 CPU @ 1.10GHz",
                    "AMD Ryzen 7 5700U with Radeon Graphics", "Rare Prototype CPU",
                    "Intel(R) Core(TM) i3-2100 CPU @ 3.10GHz"],
            "GPU": ["NVIDIA GeForce RTX 3060", "Microsoft Basic Display Adapter",
                    "Intel(R) UHD Graphics 620, Microsoft Basic Display Adapter",
                    "AMD Radeon(TM) Graphics", "NVIDIA GeForce GT 610", "Acme Render 9000"],
            "RamGB": [3.9, 7.9, 15.7, 31.9],
            "Disks": [None, [], [{"Name": "C:", "FreeGB": 0.4}], [{"Name": "C:", "FreeGB": 49.99}],
                      [{"Name": "C:", "FreeGB": 120}]],
            "WindowsMajor": [11, 10, 7],
            "NativeX64": [True, False],
            "Desktop": [True, False],
            "DirectX": ["11.0+", ""],
        }
        chosen = random.Random(11)
        reported = collections.Counter()
        for n in range(120):
            self.upload(n, {field: chosen.choice(pool) for field, pool in pools.items()})
            status, body, _ = self.service.request("GET", f"{UPLOAD}/{new_id(n)}/report")
            self.assertEqual(status, 200)
            report = json.loads(body)
            reported[("overall", report["overall"])] += 1
            for line in report["lines"]:
                reported[(line["part"], line["verdict"])] += 1
        self.close_the_day()
        product = json.loads(self.figures()[1])["products"][0]
        counts = collections.Counter({("overall", v): n for v, n in counted(product["overall"]).items()})
        for part, groups in product["parts"].items():
            counts.update({(part, v): n for v, n in counted(groups).items()})
        self.assertEqual(counts, reported)

    def test_a_product_with_its_own_levels_counts_players_at_each(self):
        # The levels' labels in Brazilian Portuguese too, keyed as the
        # vendor's file keys every language: by the page's id.
        requirements = json.loads((ROOT / "service/tests/report/four-levels.json").read_text())
        for level in requirements["products"][0]["levels"]:
            level["label"]["pt-br"] = "PT " + level["label"]["en"]
        labelled = self.root / "levels.json"
        labelled.write_text(json.dumps(requirements))
        self.restart("--requirements", labelled)
        fast = dict(CPU="AMD Ryzen 9 7950X 16-Core Processor", GPU="NVIDIA GeForce RTX 4090",
                    WindowsMajor=11, RamGB=63.9)
        for n, hardware in enumerate([fast, fast, dict(fast, RamGB=15.9), dict(fast, RamGB=15.9),
                                      dict(fast, RamGB=15.9), dict(fast, RamGB=3.9)]):
            self.upload(n, hardware)
        self.close_the_day()
        levels = json.loads(self.figures()[1])["products"][0]["levels"]
        self.assertEqual(counted(levels), {"ultra": 2, "high": 3, "below": 1})
        self.assertEqual([g["value"] for g in levels],
                         ["below", "minimum", "recommended", "high", "ultra", "unknown"])
        high = next(g for g in levels if g["value"] == "high")
        self.assertEqual((high["above"], high["label"]["en"]), ("ultra", "High · 1440p"))
        # Memory alone keeps the three at high from ultra.
        self.assertEqual(high["heldBackBy"][0]["part"], "ram")
        self.assertEqual((high["heldBackBy"][0]["scans"], high["heldBackBy"][0]["ranked"]), (3, True))
        self.assertFalse(high["heldBackBy"][1]["ranked"])
        self.run_page_tests("audience_levels.test.mjs")

    def run_page_tests(self, tests):
        """Runs the Chromium tests `tests` against this service, signed in."""
        browser.install_playwright()
        result = subprocess.run(
            ["node", "--test", browser.BROWSER_TESTS / tests],
            capture_output=True, text=True, timeout=300,
            env=dict(os.environ, SERVICE_URL=f"http://127.0.0.1:{self.service.port}",
                     TOKEN=TOKEN, CHROMIUM_FLAGS=json.dumps(browser.CHROMIUM_FLAGS)))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def released(self):
        """What was released for yesterday, as the answer gives it, less what
        the current requirements add: the first product, and the days."""
        figures = json.loads(self.figures()[1])
        # A named model's tier per product is the catalogue's word today, not
        # a released figure.
        for groups in figures["distributions"].values():
            for group in groups:
                group.pop("verdicts", None)
        return {"scans": figures["scans"], "days": figures["days"],
                "product": figures["products"][0], "distributions": figures["distributions"]}

    def test_a_released_day_never_changes(self):
        # Each of these once moved the figures by exactly the truth: a
        # delete by the player's whole profile, a new epsilon or a new
        # product by re-scaling the same noise, new requirements by any
        # predicate on the stored scans.
        for n in range(3):
            self.upload(n, STRONG)
        self.upload(3, WEAK)
        self.close_the_day()
        before = self.released()
        self.assertEqual(counted(before["product"]["parts"]["ram"]), {"recommended": 3, "minimum": 1})
        self.assertEqual(self.service.request("DELETE", f"{UPLOAD}/{new_id(0)}")[0], 200)
        self.assertEqual(self.service.request("DELETE", f"{UPLOAD}/{new_id(0)}")[0], 404)
        self.assertEqual(self.released(), before, "a delete")
        requirements = json.loads((ROOT / "service/report/requirements.json").read_text())
        second = json.loads(json.dumps(requirements["products"][0]))
        second["name"] = "TAM VEX Arena"
        two = self.root / "two.json"
        two.write_text(json.dumps(dict(requirements, products=requirements["products"] + [second])))
        self.restart("--requirements", two)
        self.assertEqual(self.released(), before, "a new product")
        arena = json.loads(self.figures()[1])["products"][1]
        self.assertEqual((arena["name"], arena["since"]), ("TAM VEX Arena", None))
        self.restart("--audience-epsilon", "250")
        self.assertEqual(self.released(), before, "a new epsilon")
        requirements["products"][0]["recommended"]["RamGB"] = 64
        stricter = self.root / "stricter.json"
        stricter.write_text(json.dumps(requirements))
        self.restart("--requirements", stricter)
        self.assertIn("facets were judged anew", self.service.log())
        self.assertEqual(self.released(), before, "new requirements")
        # The same requirements again: nothing to judge.
        self.restart("--requirements", stricter)
        self.assertNotIn("judged anew", self.service.log())
        # Days released from now on are judged by the new requirements:
        # moved back one more day, the scans land on a day never released,
        # which is released now and counts them as the new requirements
        # judge; yesterday keeps its release.
        self.close_the_day()
        start = (yesterday() - datetime.timedelta(days=1)).isoformat()
        figures = json.loads(self.figures(start, yesterday().isoformat())[1])
        self.assertTrue(figures["requirementsChanged"])
        self.assertEqual([run["from"] for run in figures["releases"]],
                         [start, yesterday().isoformat()])
        ram = figures["products"][0]["parts"]["ram"]
        self.assertEqual(counted(ram), {"recommended": 3, "minimum": 1 + 3})

    def test_an_operator_releases_a_day_anew_only_on_request(self):
        for n in range(3):
            self.upload(n, STRONG)
        self.close_the_day()
        before = self.released()
        self.service.stop()
        day = yesterday().isoformat()
        command = [SERVICE, "--database", self.database, "--audience-epsilon", "500",
                   "--release-again", day]
        result = subprocess.run(command, capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(f"released {day} again (release 2); the epsilon spent on its scans is now 1000",
                      result.stdout)
        today_again = subprocess.run([*command[:-1], today().isoformat()], capture_output=True,
                                     text=True, timeout=60)
        self.assertEqual(today_again.returncode, 2)
        self.service = None
        self.restart()
        self.assertEqual(self.released()["scans"], before["scans"])

    def test_date_bounds(self):
        day = today()
        cases = [
            (day.isoformat(), day.isoformat(), 200),
            ((day - datetime.timedelta(days=365)).isoformat(), day.isoformat(), 200),
            ((day - datetime.timedelta(days=366)).isoformat(), day.isoformat(), 400),
            (day.isoformat(), (day - datetime.timedelta(days=1)).isoformat(), 400),
            ("2026-13-01", "2026-12-01", 400),
            ("2025-02-29", "2025-03-01", 400),
            ("2024-02-29", "2024-03-01", 200),
            ("yesterday", "today", 400),
            ("2026-1-01", "2026-01-02", 400),
            ("9999-01-01", "9999-01-02", 400),
            ("1970-01-01", "1970-01-02", 400),
        ]
        for start, end, status in cases:
            with self.subTest(start=start, end=end):
                self.assertEqual(self.figures(start, end)[0], status)
        figures = json.loads(self.figures("2024-02-28", "2024-03-01")[1])
        self.assertEqual([d["day"] for d in figures["days"]],
                         ["2024-02-28", "2024-02-29", "2024-03-01"])


class OnSqlite(AudienceCases, unittest.TestCase):
    def new_database(self):
        return self.root / "scans.sqlite3"

    def close_the_day(self):
        with sqlite3.connect(self.database) as db:
            for statement in CLOSE_THE_DAY:
                db.execute(statement)

    def test_without_tokens_the_audience_does_not_exist(self):
        plain = RunningService(self.root / "plain.sqlite3")
        try:
            for path in (f"{AUDIENCE}?from=2026-01-01&to=2026-01-02", "/pc-check/audience/",
                         "/pc-check/assets/audience.mjs"):
                self.assertEqual(plain.request("GET", path)[0], 404, path)
        finally:
            plain.stop()

    def test_hash_token_and_a_bad_tokens_file(self):
        strong = "k3F9-xQ2_mB7vL0pT5rW8z"  # 22 characters of base64: 132 bits
        hashed = subprocess.run([SERVICE, "--hash-token"], input=strong + "\n", text=True,
                                capture_output=True, check=True).stdout
        self.assertEqual(hashed, hashlib.sha256(strong.encode()).hexdigest() + "\n")
        weak = subprocess.run([SERVICE, "--hash-token"], input="abc\n", text=True,
                              capture_output=True)
        self.assertEqual((weak.returncode, weak.stdout), (2, ""))
        self.assertIn("22 characters", weak.stderr)
        bad = self.root / "bad-tokens"
        bad.write_text("not a hash\n")
        result = subprocess.run([SERVICE, "--port", "0", "--database", self.root / "x.sqlite3",
                                 "--admin-tokens", bad], capture_output=True, text=True,
                                timeout=30)
        self.assertEqual(result.returncode, 1)
        self.assertIn("line 1 is not a SHA-256", result.stderr)

    def test_the_page_signs_in_draws_and_saves_csv(self):
        for n in range(12):
            self.upload(100 + n, STRONG if n % 3 else WEAK)
        self.close_the_day()
        self.run_page_tests("audience.test.mjs")

    def test_the_page_under_noise(self):
        # Real noise: which figures stand clear of it is the page's to say.
        self.restart("--audience-epsilon", "1")
        # Enough in one day for the shortfalls to stand clear of it.
        for n in range(1600):
            self.upload(200 + n, STRONG if n % 8 < 5 else WEAK)
        self.close_the_day()
        self.run_page_tests("audience_noise.test.mjs")


class OnPostgres(AudienceCases, unittest.TestCase):
    def new_database(self):
        return POSTGRES.fresh_database()

    def psql(self, statement):
        return subprocess.run([*POSTGRES.prefix, POSTGRES.bin / "psql", self.database, "-At", "-c",
                               statement], capture_output=True, text=True, check=True,
                              cwd=POSTGRES.root).stdout.strip()

    def close_the_day(self):
        for statement in CLOSE_THE_DAY:
            self.psql(statement)

    def stricter_requirements(self):
        requirements = json.loads((ROOT / "service/report/requirements.json").read_text())
        requirements["products"][0]["recommended"]["RamGB"] = 64
        stricter = self.root / "stricter.json"
        stricter.write_text(json.dumps(requirements))
        return stricter

    def ram_of(self, service, day):
        answer = service.request("GET", f"{AUDIENCE}?from={day}&to={day}",
                                 headers={"Authorization": f"Bearer {TOKEN}"})
        self.assertEqual(answer[0], 200, answer[1])
        figures = json.loads(answer[1])
        return figures["scans"], counted(figures["products"][0]["parts"]["ram"])

    def test_a_rolling_update_releases_each_day_by_its_releasers_own_rules(self):
        # The old instance serves on; the new one, with stricter
        # requirements, starts beside it and judges the facets anew.
        old = self.service
        for n in range(3):
            self.upload(n, STRONG)
        new = RunningService(self.database, "--admin-tokens", self.root / "tokens",
                             "--audience-epsilon", "500", "--requirements",
                             self.stricter_requirements())
        try:
            self.assertIn("facets were judged anew", new.log())
            for n, service in [(3, old), (4, old), (5, new)]:
                self.assertEqual(service.upload(upload_document(new_id(n), **STRONG))[0], 200)
            # Two days back, clear of the next day's scans (a kept release
            # stays on its day).
            self.close_the_day()
            self.close_the_day()
            before = yesterday() - datetime.timedelta(days=1)
            # The old instance releases that day first: by its own file,
            # every scan of the day, none judged by the new file.
            self.assertEqual(self.ram_of(old, before), (6, {"recommended": 6}))
            self.assertEqual(self.ram_of(new, before), (6, {"recommended": 6}),
                             "one release a day, whoever asks")
            # The next day the new instance releases first: by its own file,
            # the old instance's scans included, though only profiles of them
            # were added while the new file judged the facets.
            for n, service in [(6, old), (7, old), (8, new)]:
                self.assertEqual(service.upload(upload_document(new_id(n), **STRONG))[0], 200)
            self.close_the_day()
            self.assertEqual(self.ram_of(new, yesterday()), (3, {"minimum": 3}))
            self.assertEqual(self.ram_of(old, yesterday()), (3, {"minimum": 3}))
        finally:
            new.stop()
        # A day released again takes the file it was released under.
        old.stop()
        self.service = None
        day = yesterday().isoformat()
        command = [SERVICE, "--database", self.database, "--audience-epsilon", "500",
                   "--release-again", day]
        refused = subprocess.run(command, capture_output=True, text=True, timeout=60)
        self.assertEqual(refused.returncode, 2, refused.stderr)
        self.assertIn(f"{day} was released under other requirements", refused.stderr)
        again = subprocess.run([*command, "--requirements", self.stricter_requirements()],
                               capture_output=True, text=True, timeout=60)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.restart()

    def test_instances_on_one_database_share_the_secret_and_never_show_it(self):
        for n in range(5):
            self.upload(n, STRONG)
        self.close_the_day()
        # Two more instances with real noise: the same figures from both
        # means the same secret, made once and kept in the database.
        noisy = [RunningService(self.database, "--admin-tokens", self.root / "tokens",
                                "--audience-epsilon", "1") for _ in range(2)]
        try:
            path = f"{AUDIENCE}?from={yesterday().isoformat()}&to={yesterday().isoformat()}"
            answers = [service.request("GET", path,
                                       headers={"Authorization": f"Bearer {TOKEN}"})[1]
                       for service in noisy]
            self.assertEqual(answers[0], answers[1])
            self.assertEqual(json.loads(answers[0])["epsilon"], 1)
            secret = self.psql("SELECT encode(secret, 'hex') FROM audience_secret")
            self.assertEqual(len(secret), 64)
            seen = b"".join(answers).decode() + "".join(s.log() for s in [*noisy, self.service])
            for form in (secret, secret.upper(), bytes.fromhex(secret).decode("latin-1")):
                self.assertNotIn(form, seen)
        finally:
            for service in noisy:
                service.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
