#!/usr/bin/env python3
"""The metrics listener as an operator uses it: a real Prometheus server,
started here on loopback, scrapes it, and what the service counted is read
back through Prometheus' own HTTP API."""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent / "support"))
from service import UPLOAD, RunningService, free_port, new_id, upload_document  # noqa: E402


def get(url):
    with urllib.request.urlopen(url, timeout=10) as answer:
        return answer.status, answer.read().decode()


class Prometheus:
    """Prometheus scraping `target` every second, on a free loopback port."""

    def __init__(self, root, target):
        self.port = free_port()
        (root / "prometheus.yml").write_text(
            "global:\n  scrape_interval: 1s\n"
            f"scrape_configs:\n  - job_name: pc-check\n    static_configs:\n"
            f"      - targets: ['{target}']\n")
        self.log = open(root / "prometheus.log", "wb")
        self.process = subprocess.Popen(
            ["prometheus", f"--config.file={root}/prometheus.yml",
             f"--storage.tsdb.path={root}/data", f"--web.listen-address=127.0.0.1:{self.port}"],
            stdout=self.log, stderr=subprocess.STDOUT)
        for _ in range(300):
            try:
                if get(f"http://127.0.0.1:{self.port}/-/ready")[0] == 200:
                    return
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("Prometheus did not start")

    def value(self, query):
        """The query's one value now, or None."""
        url = (f"http://127.0.0.1:{self.port}/api/v1/query?" +
               urllib.parse.urlencode({"query": query}))
        result = json.loads(get(url)[1])["data"]["result"]
        return float(result[0]["value"][1]) if result else None

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.log.close()


class Metrics(unittest.TestCase):
    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="pc-check-metrics-"))
        self.service = RunningService(self.root / "scans.sqlite3",
                                      "--metrics-listen", "127.0.0.1:0")
        line = self.service.process.stdout.readline()
        self.assertTrue(line.startswith("metrics on "), line)
        self.metrics_port = int(line.strip().rsplit(":", 1)[1])

    def tearDown(self):
        self.service.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def test_full_caps_and_few_descriptors_leave_monitoring_in_and_the_loop_quiet(self):
        # 256 descriptors in all, soft and hard: the caps fit under them, so
        # the 300 idle connections past the cap are refused at once instead
        # of the accept loop spinning on "too many open files".
        self.service.stop()
        limited = RunningService(self.root / "limited.sqlite3", "--metrics-listen", "127.0.0.1:0",
                                 prefix=["prlimit", "--nofile=256:256"])
        metrics_port = int(limited.process.stdout.readline().strip().rsplit(":", 1)[1])
        held = []
        try:
            for _ in range(300):
                held.append(socket.create_connection(("127.0.0.1", limited.port)))
            time.sleep(1)
            ticks = lambda: sum(map(int, Path(f"/proc/{limited.process.pid}/stat")
                                    .read_text().rsplit(")", 1)[1].split()[11:13]))
            before, start = ticks(), time.monotonic()
            time.sleep(2)
            busy = (ticks() - before) / os.sysconf("SC_CLK_TCK") / (time.monotonic() - start)
            self.assertLess(busy, 0.05)
            with urllib.request.urlopen(f"http://127.0.0.1:{metrics_port}/healthz",
                                        timeout=5) as health:
                self.assertEqual(health.status, 200)
            with urllib.request.urlopen(f"http://127.0.0.1:{metrics_port}/metrics",
                                        timeout=5) as scrape:
                self.assertIn(b"pc_check_connections_refused_total", scrape.read())
            for connection in held:
                connection.close()
            held = []
            self.assertEqual(limited.request("GET", "/healthz")[0], 200)
        finally:
            for connection in held:
                connection.close()
            limited.stop()
        self.service = RunningService(self.root / "scans.sqlite3")

    def test_prometheus_reads_back_what_the_service_counted(self):
        prometheus = Prometheus(self.root, f"127.0.0.1:{self.metrics_port}")
        try:
            for n in range(7):
                self.assertEqual(self.service.upload(upload_document(new_id(n)))[0], 200)
            self.assertEqual(self.service.upload(upload_document(new_id(0)))[0], 200)  # a retry
            self.assertEqual(self.service.request("GET", f"{UPLOAD}/{new_id(99)}")[0], 404)
            queries = {
                "pc_check_uploads_stored_total": 7,
                'pc_check_requests_total{route="upload",status="200"}': 8,
                'pc_check_requests_total{route="scan",status="404"}': 1,
                'pc_check_request_duration_seconds_count{route="upload"}': 8,
                "pc_check_build_info": 1,
            }
            seen = {}
            for _ in range(100):
                seen = {query: prometheus.value(query) for query in queries}
                if seen == queries:
                    break
                time.sleep(0.2)
            self.assertEqual(seen, queries)
            self.assertGreaterEqual(prometheus.value("pc_check_storage_batch_size_count"), 1)
            self.assertEqual(prometheus.value('up{job="pc-check"}'), 1)
        finally:
            prometheus.stop()

    def test_the_listener_serves_metrics_and_health_only_and_in_the_exposition_format(self):
        status, text = get(f"http://127.0.0.1:{self.metrics_port}/metrics")
        self.assertEqual(status, 200)
        checked = subprocess.run(["promtool", "check", "metrics"], input=text, text=True,
                                 capture_output=True)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        # The health check too, for monitoring that must get in when the
        # public port is full.
        self.assertEqual(get(f"http://127.0.0.1:{self.metrics_port}/healthz")[0], 200)
        for path in ("/pc-check/report/", UPLOAD):
            with self.subTest(path):
                with self.assertRaises(urllib.error.HTTPError) as refused:
                    get(f"http://127.0.0.1:{self.metrics_port}{path}")
                self.assertEqual(refused.exception.code, 404)
        # And the service's own port has no /metrics.
        self.assertEqual(self.service.request("GET", "/metrics")[0], 404)


if __name__ == "__main__":
    unittest.main(verbosity=2)
