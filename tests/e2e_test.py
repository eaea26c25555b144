#!/usr/bin/env python3
"""End-to-end tests of the shipped dist/pc-check.exe under Wine.

The prefix (wine.py setup) has a stand-in powershell.exe that prints an
inventory chosen here, a recording browser and the test CA among its roots.
The program reaches the loopback service through a CONNECT proxy, so the
origin compiled into it is used unchanged.
"""
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
import wine  # noqa: E402
from fake_service import Service  # noqa: E402

ARGS = None
ORIGIN = "https://pc-check.tamvex.example"
UPLOAD_PATH = "/api/device-check/scans"
DIALOG_CAPTION = "TAM VEX PC Check"

INVENTORY = {
    "Locale": "zh-CN", "WindowsMajor": 10, "WindowsClient": True, "NativeX64": True,
    "Desktop": True, "OS": "Microsoft Windows 11 Pro", "Arch": "64-bit",
    "CPU": "Test CPU & <Co>", "GPU": "Test GPU \u4e2d", "RamGB": 31.9375,
    "Disks": [{"Name": "C:", "FreeGB": 123.456789}, {"Name": "D:", "FreeGB": 0.0000001}],
}
# The hardware object the program must write for INVENTORY, byte for byte
# (no display here, so the Direct3D probe finds no 11_0 device).
HARDWARE = ('{"Platform":"Windows","OS":"Microsoft Windows 11 Pro","Arch":"64-bit",'
            '"CPU":"Test CPU \\u0026 \\u003cCo\\u003e","GPU":"Test GPU \u4e2d","DirectX":"",'
            '"RamGB":31.9375,"Disks":[{"Name":"C:","FreeGB":123.456789},'
            '{"Name":"D:","FreeGB":1e-7}],"WindowsMajor":10,"WindowsClient":true,'
            '"NativeX64":true,"Desktop":true}')
SCRIPT_ARGS = ["-NoLogo", "-NoProfile", "-NonInteractive", "-Command"]


class EndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.state = ARGS.state
        cls.service = Service(cls.state / "pki")
        cls.work = Path(tempfile.mkdtemp(prefix="pc-check-e2e-"))
        cls.scan_file = wine.scan_file(cls.state)

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.service.clear()
        self.service.mode = "stored"
        wine.browser_log(self.state).unlink(missing_ok=True)
        if self.scan_file.exists():
            self.scan_file.unlink()
        self.standin_log = self.work / "standin.json"
        self.standin_log.unlink(missing_ok=True)

    # ---- helpers ----------------------------------------------------------

    def inventory_file(self, inventory):
        path = self.work / "inventory.json"
        if isinstance(inventory, bytes):
            path.write_bytes(inventory)
        else:
            path.write_text(json.dumps(inventory), encoding="utf-8")
        return path

    def run_checker(self, *args, inventory=INVENTORY, exit_code=0, environment=None,
                    display=None, exe=None, **extra):
        """Runs the program (through the launcher when the environment must
        change) and returns its exit code."""
        command = ["wine", exe or ARGS.exe, *args]
        if environment:
            command = ["wine", ARGS.standin, "launch", *environment, "--",
                       wine.windows_path(exe or ARGS.exe), *args]
        env = dict(HTTPS_PROXY=self.service.proxy_url(),
                   STANDIN_LOG=wine.windows_path(self.standin_log),
                   STANDIN_OUTPUT=wine.windows_path(self.inventory_file(inventory)),
                   STANDIN_EXIT=str(exit_code), **extra)
        env["DISPLAY"] = display  # None: no display, so the dialog returns at once
        return wine.run_wine(self.state, command, check=False, **env).returncode

    def uploads(self):
        return [r for r in self.service.all_records() if r["path"] == UPLOAD_PATH]

    def browser_links(self, count):
        return wine.browser_links(self.state, count)

    def assert_nothing_sent_or_opened(self):
        self.assertEqual(self.uploads(), [])
        time.sleep(0.5)
        self.assertFalse(wine.browser_log(self.state).exists())

    # ---- self-test --------------------------------------------------------

    def test_self_test_runs_powershell_hidden_with_the_exact_arguments(self):
        self.assertEqual(self.run_checker("--self-test", "ignored"), 0)
        log = json.loads(self.standin_log.read_text(encoding="utf-8"))
        self.assertEqual(log["argv"][1:], SCRIPT_ARGS + [log["argv"][-1]])
        script = log["argv"][-1].encode()
        self.assertEqual(len(script), 899)
        self.assertTrue(script.startswith(b"[Console]::OutputEncoding="))
        self.assertTrue(log["argv"][0].lower().endswith(
            "\\system32\\windowspowershell\\v1.0\\powershell.exe"))
        self.assertTrue(log["flags"] & 1)  # STARTF_USESHOWWINDOW
        self.assertEqual(log["show"], 0)  # SW_HIDE
        self.assertFalse(self.scan_file.exists())
        self.assert_nothing_sent_or_opened()

    def test_self_test_verdicts(self):
        cases = [
            ({"OS": "Windows 11"}, 0, 1),
            ({"OS": "Windows 11", "RamGB": 0.5}, 0, 0),
            ({"OS": "Windows 11", "GPU": "g"}, 0, 0),
            ({"CPU": "c", "GPU": "g", "RamGB": 16}, 0, 1),
            (INVENTORY, 1, 1),           # printed, but exited with 1: nothing read
            ("not json", 0, 1),
            # A stray byte in an adapter's name costs only that byte.
            (b'{"GPU":"Adapter \xff","OS":"Windows 11"}', 0, 0),
        ]
        for inventory, child_exit, expected in cases:
            with self.subTest(inventory=inventory, child_exit=child_exit):
                self.assertEqual(self.run_checker("--self-test", inventory=inventory,
                                                  exit_code=child_exit), expected)
        self.assertFalse(self.scan_file.exists())
        self.assert_nothing_sent_or_opened()

    # ---- normal run -------------------------------------------------------

    def test_normal_run_saves_uploads_and_opens_the_report(self):
        self.assertEqual(self.run_checker(), 0)
        uploads = self.uploads()
        self.assertEqual(len(uploads), 1)
        body = base64.b64decode(uploads[0]["body"])
        self.assertEqual(self.scan_file.read_bytes(), body)
        scan_id = json.loads(body)["scanId"]
        self.assertRegex(scan_id, r"^[A-Za-z0-9_-]{43}$")
        expected = '{"scanId":"%s","hardware":%s}' % (scan_id, HARDWARE)
        self.assertEqual(body.decode("utf-8"), expected)
        self.assertEqual(self.browser_links(1),
                         [f"{ORIGIN}/zh/pc-check/report/#id={scan_id}"])
        temporaries = [p.name for p in self.scan_file.parent.iterdir() if p.name != "last-scan.json"]
        self.assertEqual(temporaries, [])

    def test_two_runs_give_two_identifiers_and_keep_the_second(self):
        english = dict(INVENTORY, Locale="en-US")
        self.assertEqual(self.run_checker(inventory=english), 0)
        self.assertEqual(self.run_checker(inventory=english), 0)
        bodies = [base64.b64decode(r["body"]) for r in self.uploads()]
        ids = [json.loads(b)["scanId"] for b in bodies]
        self.assertEqual(len(set(ids)), 2)
        self.assertEqual(self.scan_file.read_bytes(), bodies[1])
        self.assertEqual(self.browser_links(2),
                         [f"{ORIGIN}/pc-check/report/#id={i}" for i in ids])

    def test_refused_upload_keeps_the_file_and_opens_nothing(self):
        self.service.mode = "notfound"
        self.assertEqual(self.run_checker(), 1)
        uploads = self.uploads()
        self.assertEqual(len(uploads), 1)
        self.assertEqual(self.scan_file.read_bytes(),
                         base64.b64decode(uploads[0]["body"]))
        time.sleep(0.5)
        self.assertFalse(wine.browser_log(self.state).exists())

    def test_answer_body_that_trickles_ends_with_the_attempt(self):
        # 200 with a body that never completes: one space a second after a
        # "stored" answer left open. The attempt ends at its 15 s limit, the
        # part read is judged (no second attempt) and the run fails.
        self.service.mode = "trickle-body"
        start = time.monotonic()
        self.assertEqual(self.run_checker(), 1)
        self.assertLess(time.monotonic() - start, 15 + 5)
        self.assertEqual(len(self.uploads()), 1)
        self.assertTrue(self.scan_file.exists())
        self.assertFalse(wine.browser_log(self.state).exists())

    def test_missing_cache_directory_or_unwritable_scan_directory_sends_nothing(self):
        blocked = self.work / "blocked"
        blocked.mkdir(exist_ok=True)
        (blocked / "TamVexChecker").write_text("a file where the folder should be")
        for environment in (["LocalAppData="], ["LocalAppData!"],
                            [f"LocalAppData={wine.windows_path(blocked)}"]):
            with self.subTest(environment=environment):
                self.assertEqual(self.run_checker(environment=environment), 1)
                self.assert_nothing_sent_or_opened()
        self.assertEqual((blocked / "TamVexChecker").read_text(),
                         "a file where the folder should be")

    def test_browser_that_cannot_start_fails_after_the_upload(self):
        saved = self.work / "https-association.reg"
        wine.run_wine(self.state, ["wine", "reg", "export", "HKCR\\https",
                                       wine.windows_path(saved), "/y"])
        wine.run_wine(self.state, ["wine", "reg", "delete", "HKCR\\https", "/f"])
        try:
            self.assertEqual(self.run_checker(), 1)
        finally:
            wine.run_wine(self.state, ["wine", "reg", "import", wine.windows_path(saved)])
        self.assertEqual(len(self.uploads()), 1)
        self.assertTrue(self.scan_file.exists())

    # ---- loading code safely ----------------------------------------------

    def test_system_libraries_are_never_loaded_from_beside_the_executable(self):
        folder = self.work / "downloads"
        folder.mkdir(exist_ok=True)
        exe = folder / "pc-check.exe"
        shutil.copyfile(ARGS.exe, exe)
        names = ["d3d11.dll", "winhttp.dll", "bcrypt.dll"]
        for name in names:
            shutil.copyfile(ARGS.marker, folder / name)
        marker = self.work / "marker.log"
        marker.unlink(missing_ok=True)
        overrides = "mscoree,mshtml,winemenubuilder.exe=;d3d11,winhttp,bcrypt=n,b"
        # The marker works: a plain LoadLibraryW from that folder loads it.
        probe = folder / "standin.exe"
        shutil.copyfile(ARGS.standin, probe)
        wine.run_wine(self.state, ["wine", str(probe), "load-library", "d3d11.dll"],
                          check=False, MARKER_FILE=wine.windows_path(marker),
                          WINEDLLOVERRIDES=overrides)
        self.assertTrue(marker.exists())
        marker.unlink()
        self.assertEqual(self.run_checker(exe=str(exe), MARKER_FILE=wine.windows_path(marker),
                                          WINEDLLOVERRIDES=overrides), 0)
        self.assertEqual(len(self.uploads()), 1)
        self.assertEqual(len(self.browser_links(1)), 1)
        self.assertFalse(marker.exists(), marker.read_text("utf-16-le") if marker.exists() else "")

    # ---- the dialog -------------------------------------------------------

    def test_failure_dialog_waits_for_the_user_then_exit_code_1(self):
        # A Wine desktop started by an earlier headless run would take the
        # dialog out of sight: begin with a fresh Wine server.
        wine.run_wine(self.state, ["wineserver", "-k"], check=False)
        wine.run_wine(self.state, ["wineserver", "-w"], check=False)
        wine.run_wine(self.state, ["wineserver", "-p"], check=False)
        # Xvfb picks a free display and writes its number to the pipe.
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                 "1024x768x24", "-nolisten", "tcp"], pass_fds=(write_end,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            display = ":" + numbers.readline().strip()
        try:
            self.service.mode = "notfound"
            env = wine.wine_env(self.state, DISPLAY=display, HTTPS_PROXY=self.service.proxy_url(),
                                    STANDIN_OUTPUT=wine.windows_path(
                                        self.inventory_file(INVENTORY)))
            with open(self.work / "dialog-run.log", "wb") as out:
                checker = subprocess.Popen(["wine", ARGS.exe], env=env, stdin=subprocess.DEVNULL,
                                           stdout=out, stderr=out)
                window = self.find_window(display)
                self.assertIsNotNone(window, "no dialog appeared")
                self.assertIsNone(checker.poll(), "the program ended before the dialog closed")
                subprocess.run(["xdotool", "key", "--window", window, "Return"],
                               env=dict(os.environ, DISPLAY=display), check=True)
                self.assertEqual(checker.wait(timeout=30), 1)
            # Under a display the Direct3D probe finds a device.
            self.assertIn('"DirectX":"11.0+"', self.scan_file.read_text(encoding="utf-8"))
        finally:
            xvfb.terminate()
            xvfb.wait()

    @staticmethod
    def find_window(display):
        env = dict(os.environ, DISPLAY=display)
        for _ in range(300):
            found = subprocess.run(["xdotool", "search", "--name", f"^{DIALOG_CAPTION}$"],
                                   env=env, capture_output=True, text=True)
            ids = found.stdout.split()
            if ids:
                return ids[0]
            time.sleep(0.2)
        return None


if __name__ == "__main__":
    ARGS, rest = wine.parse_args_known(sys.argv[1:])
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
