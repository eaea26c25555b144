#!/usr/bin/env python3
"""Starvation run: uploads, scan reads and /healthz for SECONDS, first alone,
then beside 8 signed-in clients asking the audience figures for 366 days
(each a range of its own within the days the service answers, so that new
days keep being released; each in a process of its own, taking gzip and
waiting out a refusal's Retry-After as a dashboard would). Prints, for each
run, /healthz's slowest answer and how many took a second or more or failed,
and the 99th percentile of scan reads and uploads. Not a timed test: a
measurement.

usage: starvation.py [SECONDS] [SERVICE]"""
import datetime
import http.client
import multiprocessing
import random
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "service/tests/support"))
from service import SERVICE, UPLOAD, RunningService, new_id, upload_document  # noqa: E402

TOKEN = "starvation-token-0123456789"
AUDIENCE_CLIENTS = 8


def timed(port, method, path, body=None, headers=None):
    """(seconds, status) of one request on a connection of its own; status
    0 when it failed."""
    start = time.monotonic()
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        connection.request(method, path, body=body, headers=headers or {})
        status = connection.getresponse().status
        connection.close()
    except OSError:
        status = 0
    return time.monotonic() - start, status


def loop(stop, record, ask):
    while not stop.is_set():
        record.append(ask())


def dashboard(port, seed, seconds, answers):
    """One audience client, in a process of its own: 366-day ranges until
    `seconds` have passed; counts its answers into `answers` (200, other)."""
    generator = random.Random(seed)
    today = datetime.datetime.now(datetime.timezone.utc).date()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        end = today - datetime.timedelta(days=generator.randrange(1, 1400))
        start = end - datetime.timedelta(days=365)
        _, status = timed(port, "GET", f"/api/device-check/audience?from={start}&to={end}",
                          headers={"Authorization": f"Bearer {TOKEN}",
                                   "Accept-Encoding": "gzip"})
        with answers.get_lock():
            answers[0 if status == 200 else 1] += 1
        if status != 200:
            time.sleep(5)  # the refusal's Retry-After


def run(service_binary, seconds, audience):
    with tempfile.TemporaryDirectory() as directory:
        root = Path(directory)
        hashed = subprocess.run([service_binary, "--hash-token"], input=TOKEN + "\n", text=True,
                                capture_output=True, check=True).stdout
        (root / "tokens").write_text(hashed)
        service = RunningService(root / "scans.sqlite3", "--admin-tokens", root / "tokens",
                                 executable=service_binary)
        port, stop = service.port, threading.Event()
        stored = [new_id(n) for n in range(50)]
        for scan_id in stored:
            timed(port, "POST", UPLOAD, upload_document(scan_id),
                  {"Content-Type": "application/json"})
        counter = iter(range(1000, 10**9))
        records = {"healthz": [], "read": [], "upload": []}

        def healthz():
            time.sleep(0.2)
            return timed(port, "GET", "/healthz")

        def read():
            return timed(port, "GET", f"{UPLOAD}/{random.choice(stored)}")

        def upload():
            return timed(port, "POST", UPLOAD, upload_document(new_id(next(counter))),
                         {"Content-Type": "application/json"})

        askers = [(healthz, "healthz"), (read, "read"), (read, "read"), (upload, "upload"),
                  (upload, "upload")]
        answers = multiprocessing.Array("i", 2)
        dashboards = [multiprocessing.Process(target=dashboard, args=(port, n, seconds, answers))
                      for n in range(AUDIENCE_CLIENTS if audience else 0)]
        threads = [threading.Thread(target=loop, args=(stop, records[name], ask))
                   for ask, name in askers]
        for worker in [*dashboards, *threads]:
            worker.start()
        time.sleep(seconds)
        stop.set()
        for worker in [*dashboards, *threads]:
            worker.join()
        service.stop()
    records["audience"] = (answers[0], answers[0] + answers[1])
    return records


def p99(record):
    times = sorted(seconds for seconds, status in record if status == 200)
    return times[int(0.99 * (len(times) - 1))] * 1000 if times else float("nan")


def main(argv):
    seconds = float(argv[0]) if argv else 60
    binary = Path(argv[1]) if len(argv) > 1 else SERVICE
    print(f"{seconds:.0f} s each; {binary}")
    print("| run | /healthz slowest ms | /healthz ≥ 1 s or failed | read p99 ms | upload p99 ms |"
          " reads | uploads | audience answers (200) |")
    print("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
    for audience in (False, True):
        records = run(binary, seconds, audience)
        health = records["healthz"]
        slowest = max(seconds for seconds, _ in health) * 1000
        late = sum(seconds >= 1 or status != 200 for seconds, status in health)
        answered, asked = records["audience"]
        name = f"beside {AUDIENCE_CLIENTS} audience clients" if audience else "alone"
        print(f"| {name} | {slowest:.0f} | {late} of {len(health)} | {p99(records['read']):.1f} |"
              f" {p99(records['upload']):.1f} | {len(records['read'])} |"
              f" {len(records['upload'])} | {answered} of {asked} |")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
