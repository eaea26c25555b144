#!/usr/bin/env python3
"""What the process survives: a reader of its standard error that goes
away or stops reading (the log costs lines, never requests), and the
signals it is not stopped by."""
import fcntl
import http.client
import os
import signal
import sys
import tempfile
import time
import unittest
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent / "support"))
from service import UPLOAD, RunningService, new_id, upload_document  # noqa: E402

PROMPT = 5  # seconds: an answer on a loaded machine; a stuck one never comes
# A path of the most the log shows (200 characters): each line some 250
# bytes, so that a few thousand requests fill the log's queue.
LONG_PATH = "/" + "x" * 240


def full_pipe():
    """A pipe whose write end has no room left and whose read end nobody
    reads: (read end, write end)."""
    read, write = os.pipe()
    fcntl.fcntl(write, fcntl.F_SETPIPE_SZ, 4096)
    flags = fcntl.fcntl(write, fcntl.F_GETFL)
    fcntl.fcntl(write, fcntl.F_SETFL, flags | os.O_NONBLOCK)
    try:
        while True:
            os.write(write, b"." * 4096)
    except BlockingIOError:
        pass
    # The service inherits the open file, flags and all: a blocking one, as
    # a pipe to a logger is.
    fcntl.fcntl(write, fcntl.F_SETFL, flags)
    return read, write


class Process(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.database = Path(self.directory.name) / "scans.sqlite3"

    def tearDown(self):
        self.directory.cleanup()

    def start(self, stderr=None):
        service = RunningService(self.database, "--metrics-listen", "127.0.0.1:0", stderr=stderr)
        line = service.process.stdout.readline()
        self.assertTrue(line.startswith("metrics on "), line)
        service.metrics_port = int(line.strip().rsplit(":", 1)[1])
        return service

    @staticmethod
    def dropped(service):
        url = f"http://127.0.0.1:{service.metrics_port}/metrics"
        with urllib.request.urlopen(url, timeout=PROMPT) as answer:
            for line in answer.read().decode().splitlines():
                if line.startswith("pc_check_log_lines_dropped_total "):
                    return float(line.split()[1])
        raise AssertionError("no pc_check_log_lines_dropped_total")

    def answers_promptly(self, service, n):
        """An upload and /healthz, each on a connection of its own."""
        began = time.monotonic()
        self.assertEqual(service.upload(upload_document(new_id(n)))[0], 200)
        self.assertEqual(service.request("GET", "/healthz")[0], 200)
        self.assertLess(time.monotonic() - began, PROMPT)

    def stop_within(self, service, seconds):
        began = time.monotonic()
        service.stop()
        self.assertLess(time.monotonic() - began, seconds)

    def test_a_reader_of_the_log_that_goes_away_costs_no_request(self):
        read, write = os.pipe()
        service = self.start(stderr=write)
        os.close(write)
        os.close(read)  # the `| logger` died
        try:
            for n in range(3):
                self.answers_promptly(service, n)
            self.assertIsNone(service.process.poll())
            # The lines refused are counted once the log's thread meets the
            # closed pipe, a moment after the answers.
            deadline = time.monotonic() + PROMPT
            while self.dropped(service) == 0 and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertGreater(self.dropped(service), 0)
        finally:
            service.stop()

    def test_a_log_nobody_reads_costs_lines_never_requests(self):
        read, write = full_pipe()
        service = self.start(stderr=write)
        os.close(write)
        try:
            self.answers_promptly(service, 1)
            # Until the log's queue is full and lines are dropped, every
            # request on one connection is answered.
            connection = http.client.HTTPConnection("127.0.0.1", service.port, timeout=PROMPT)
            for n in range(20000):
                connection.request("GET", LONG_PATH)
                response = connection.getresponse()
                response.read()
                self.assertEqual(response.status, 404)
                if n % 500 == 499 and self.dropped(service) > 0:
                    break
            connection.close()
            self.assertGreater(self.dropped(service), 0)
            self.answers_promptly(service, 2)
            # The stop waits for the queued lines a bounded while: the
            # drain (5 s) and the log's flush (2 s), with room to spare.
            self.stop_within(service, 15)
        finally:
            if service.process.poll() is None:
                service.process.kill()
                service.process.wait()
            os.close(read)

    def test_a_stop_writes_every_line_queued(self):
        service = self.start()
        connection = http.client.HTTPConnection("127.0.0.1", service.port, timeout=PROMPT)
        for _ in range(300):
            connection.request("GET", LONG_PATH)
            connection.getresponse().read()
        connection.close()
        service.process.send_signal(signal.SIGTERM)
        self.assertEqual(service.process.wait(timeout=15), 0)
        self.assertEqual(service.log().count(f" GET {LONG_PATH[:200]} 404 "), 300)
        service.stop()

    def test_hangup_and_the_user_signals_stop_nothing(self):
        service = self.start()
        try:
            for n, sent in enumerate((signal.SIGHUP, signal.SIGUSR1, signal.SIGUSR2)):
                with self.subTest(sent.name):
                    service.process.send_signal(sent)
                    time.sleep(0.2)  # a signal's default action would have ended it by now
                    self.assertIsNone(service.process.poll())
                    self.answers_promptly(service, 10 + n)
        finally:
            service.stop()


if __name__ == "__main__":
    unittest.main()
