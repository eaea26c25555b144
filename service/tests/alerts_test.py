#!/usr/bin/env python3
"""What an operator watches, from deploy/: the alert rules (promtool's own
check and unit tests pass, every alert has a unit test, and every metric
the rules read is one a running service exports: a renamed metric would
leave its alert silent for ever), the certificate's expiry among them with
the served certificate's notAfter; and every query of the Grafana
dashboard, run by promtool against a real Prometheus that scraped a
running service, answers with data."""
import datetime
import json
import re
import ssl
import time
import subprocess
import sys
import tempfile
import unittest
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent / "support"))
import pki  # noqa: E402
from metrics_test import Prometheus  # noqa: E402
from service import ROOT, RunningService, new_id, upload_document  # noqa: E402

RULES = ROOT / "deploy/prometheus/pc-check.rules.yml"
RULE_TESTS = ROOT / "deploy/prometheus/pc-check.rules.test.yml"
DASHBOARD = ROOT / "deploy/grafana/pc-check.dashboard.json"
EXPECTED_ALERTS = {"PcCheckInstanceDown", "PcCheckServerErrors", "PcCheckStorageErrors",
                   "PcCheckStorageFailing", "PcCheckSlowCommits", "PcCheckAcceptPaused",
                   "PcCheckSignInFailures", "PcCheckCertificateExpiring"}


def promtool(*args):
    return subprocess.run(["promtool", *map(str, args)], capture_output=True, text=True,
                          timeout=120, cwd=RULES.parent)


def serving_with_metrics(root):
    """A service serving TLS with its metrics listener; (service, metrics port)."""
    pki.make(root / "pki")
    service = RunningService(root / "scans.sqlite3", "--cert", root / "pki/server.pem",
                             "--key", root / "pki/server.key", "--metrics-listen", "127.0.0.1:0")
    return service, int(service.process.stdout.readline().strip().rsplit(":", 1)[1])


def pki_context(root):
    """Trusts the test CA; the service is reached at 127.0.0.1, not by its name."""
    context = ssl.create_default_context(cafile=str(root / "pki/ca.pem"))
    context.check_hostname = False
    return context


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
            service, port = serving_with_metrics(root)
            try:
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


class Dashboard(unittest.TestCase):
    def test_every_query_answers_from_a_prometheus_that_scraped_the_service(self):
        panels = json.loads(DASHBOARD.read_text())["panels"]
        queries = [target["expr"] for panel in panels for target in panel["targets"]]
        self.assertGreaterEqual(len(queries), 12)
        with tempfile.TemporaryDirectory() as scratch:
            root = Path(scratch)
            service, port = serving_with_metrics(root)
            prometheus = Prometheus(root, f"127.0.0.1:{port}")
            try:
                context = pki_context(root)
                for n in range(3):
                    self.assertEqual(service.upload(upload_document(new_id(n)),
                                                    context=context)[0], 200)
                # A rate takes two scrapes; they are a second apart.
                for _ in range(100):
                    if (prometheus.value("count_over_time(pc_check_uploads_stored_total[1m])")
                            or 0) >= 3 and prometheus.value("pc_check_uploads_stored_total") == 3:
                        break
                    time.sleep(0.2)
                url = f"http://127.0.0.1:{prometheus.port}"
                for query in queries:
                    with self.subTest(query):
                        result = promtool("query", "instant", url, query)
                        self.assertEqual(result.returncode, 0, result.stderr)
                        self.assertNotEqual(result.stdout.strip(), "", "no series")
            finally:
                prometheus.stop()
                service.stop()


if __name__ == "__main__":
    unittest.main()
