#!/usr/bin/env python3
"""The alert rules in deploy/prometheus: promtool's own check and unit tests
pass, every alert has a unit test, and every metric the rules read is one a
running service exports (a renamed metric would leave its alert silent
for ever), the certificate's expiry among them with the served
certificate's notAfter."""
import datetime
import re
import subprocess
import sys
import tempfile
import unittest
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent / "support"))
import pki  # noqa: E402
from service import ROOT, RunningService  # noqa: E402

RULES = ROOT / "deploy/prometheus/pc-check.rules.yml"
RULE_TESTS = ROOT / "deploy/prometheus/pc-check.rules.test.yml"
EXPECTED_ALERTS = {"PcCheckInstanceDown", "PcCheckServerErrors", "PcCheckStorageErrors",
                   "PcCheckStorageFailing", "PcCheckSlowCommits", "PcCheckAcceptPaused",
                   "PcCheckSignInFailures", "PcCheckCertificateExpiring"}


def promtool(*args):
    return subprocess.run(["promtool", *map(str, args)], capture_output=True, text=True,
                          timeout=120, cwd=RULES.parent)


class Alerts(unittest.TestCase):
    def test_promtool_checks_the_rules_and_runs_their_unit_tests(self):
        for args in (("check", "rules", RULES), ("test", "rules", RULE_TESTS)):
            with self.subTest(args[:2]):
                result = promtool(*args)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_every_alert_has_a_unit_test(self):
        alerts = set(re.findall(r"^\s*- alert: (\w+)", RULES.read_text(), re.M))
        tested = set(re.findall(r"^\s*alertname: (\w+)", RULE_TESTS.read_text(), re.M))
        self.assertEqual(alerts, EXPECTED_ALERTS)
        self.assertEqual(alerts - tested, set())

    def test_the_rules_read_metrics_the_service_exports(self):
        with tempfile.TemporaryDirectory() as scratch:
            root = Path(scratch)
            pki.make(root / "pki")
            service = RunningService(root / "scans.sqlite3", "--cert", root / "pki/server.pem",
                                     "--key", root / "pki/server.key",
                                     "--metrics-listen", "127.0.0.1:0")
            try:
                port = int(service.process.stdout.readline().strip().rsplit(":", 1)[1])
                # One answer, so that the request counter has a series.
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/healthz", timeout=10):
                    pass
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics",
                                            timeout=10) as answer:
                    exposition = answer.read().decode()
            finally:
                service.stop()
            not_after = subprocess.run(["openssl", "x509", "-in", root / "pki/server.pem",
                                        "-noout", "-enddate"], capture_output=True, text=True,
                                       check=True).stdout.strip().split("=", 1)[1]
        checked = subprocess.run(["promtool", "check", "metrics"], input=exposition, text=True,
                                 capture_output=True)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        exported = dict(re.findall(r"^(pc_check_\w+)(?:\{[^}]*\})? (\S+)$", exposition, re.M))
        read = set(re.findall(r"\b(pc_check_\w+)", RULES.read_text()))
        self.assertEqual(read - exported.keys(), set())
        expiry = datetime.datetime.strptime(not_after, "%b %d %H:%M:%S %Y %Z").replace(
            tzinfo=datetime.timezone.utc).timestamp()
        self.assertEqual(float(exported["pc_check_tls_certificate_expiry_timestamp_seconds"]),
                         expiry)


if __name__ == "__main__":
    unittest.main()
