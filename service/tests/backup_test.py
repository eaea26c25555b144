#!/usr/bin/env python3
"""--backup of a SQLite database while it is being written: every upload
answered before the backup began is in the copy, byte for byte, and so are
the released days and the audience secret; the copy is the operator's
alone (0600), and an existing file is never overwritten."""
import datetime
import json
import shutil
import sqlite3
import stat
import subprocess
import sys
import tempfile
import threading
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent / "support"))
from service import SERVICE, UPLOAD, RunningService, SignedInCase, new_id, upload_document  # noqa: E402

AUDIENCE = "/api/device-check/audience"
TOKEN = SignedInCase.TOKEN
# Enough that the backup lands mid-stream; a bound whatever happens.
MOST_UPLOADS = 3000
BEFORE_BACKUP = 100
AFTER_BACKUP = 100
CLOSE_THE_DAY = ["UPDATE scans SET stored_at = stored_at - 86400",
                 "UPDATE audience SET day = day - 1",
                 "UPDATE audience_facets SET day = day - 1"]


def yesterday():
    return (datetime.datetime.now(datetime.timezone.utc).date()
            - datetime.timedelta(days=1)).isoformat()


class Uploads(threading.Thread):
    """Uploads one scan after another until stopped; `answered` lists the
    identifier and bytes of each answered 200, in order."""

    def __init__(self, service):
        super().__init__(daemon=True)
        self.service = service
        self.answered = []
        self.failures = []
        self.stopping = threading.Event()
        self.progress = threading.Condition()

    def run(self):
        for n in range(1000, 1000 + MOST_UPLOADS):
            if self.stopping.is_set():
                break
            document = upload_document(new_id(n), RamGB=n / 64)
            status = self.service.upload(document)[0]
            with self.progress:
                if status == 200:
                    self.answered.append((new_id(n), document))
                else:
                    self.failures.append(status)
                self.progress.notify_all()

    def wait_for(self, count):
        with self.progress:
            self.progress.wait_for(lambda: len(self.answered) >= count or not self.is_alive(),
                                   timeout=120)
            return len(self.answered)


class Backup(SignedInCase, unittest.TestCase):
    def setUp(self):
        super().setUp()
        self.database = self.root / "scans.sqlite3"

    def backup(self, out, database=None):
        return subprocess.run([SERVICE, "--database", database or self.database, "--backup", out],
                              capture_output=True, text=True, timeout=60)

    def released(self, service):
        day = yesterday()
        status, body, _ = service.request("GET", f"{AUDIENCE}?from={day}&to={day}",
                                          headers={"Authorization": f"Bearer {TOKEN}"})
        self.assertEqual(status, 200, body)
        return json.loads(body)

    def release_a_day(self):
        """Yesterday with four scans, released; its answer."""
        service = self.start(self.database)
        for n in range(4):
            self.assertEqual(service.upload(upload_document(new_id(n)))[0], 200)
        service.stop()
        db = sqlite3.connect(self.database, isolation_level=None)
        for statement in CLOSE_THE_DAY:
            db.execute(statement)
        db.close()
        service = self.start(self.database)
        try:
            return self.released(service)
        finally:
            service.stop()

    def test_a_backup_taken_mid_stream_holds_everything_answered_before_it(self):
        released = self.release_a_day()
        service = self.start(self.database)
        uploads = Uploads(service)
        uploads.start()
        try:
            self.assertGreaterEqual(uploads.wait_for(BEFORE_BACKUP), BEFORE_BACKUP)
            with uploads.progress:
                before = list(uploads.answered)
            out = self.root / "backup.sqlite3"
            result = self.backup(out)
            self.assertEqual(result.returncode, 0, result.stderr)
            # Still going after the backup, or the stream never overlapped it.
            target = len(before) + AFTER_BACKUP
            self.assertGreaterEqual(uploads.wait_for(target), target)
        finally:
            uploads.stopping.set()
            uploads.join(60)
            service.stop()
        self.assertEqual(uploads.failures, [])
        self.assertEqual(stat.S_IMODE(out.stat().st_mode), 0o600)
        restored = self.root / "restored.sqlite3"
        shutil.copyfile(out, restored)
        service = self.start(restored)
        try:
            for scan_id, document in [(new_id(n), upload_document(new_id(n))) for n in range(4)
                                      ] + before:
                self.assertEqual(service.request("GET", f"{UPLOAD}/{scan_id}")[:2],
                                 (200, document), scan_id)
            # The same cells under the same secret: the same answer.
            self.assertEqual(self.released(service), released)
        finally:
            service.stop()
        db = sqlite3.connect(restored)
        copied = db.execute("SELECT count(*) FROM scans").fetchone()[0]
        db.close()
        self.assertLess(copied, 4 + len(uploads.answered), "the copy is of one moment")

    def test_refusals(self):
        self.start(self.database).stop()
        existing = self.root / "existing"
        existing.write_bytes(b"the operator's")
        cases = [
            ("an existing file", self.database, existing,
             f"pc-check-service: cannot create {existing}: File exists\n"),
            ("no database", self.root / "none.sqlite3", self.root / "out1",
             f"pc-check-service: cannot open {self.root / 'none.sqlite3'}: unable to open "
             "database file\n"),
            ("PostgreSQL", "postgresql://127.0.0.1:1/scans", self.root / "out2",
             "pc-check-service: --backup copies a SQLite file; back PostgreSQL up with pg_dump"
             " --format=custom\n"),
        ]
        for name, database, out, message in cases:
            with self.subTest(name):
                result = self.backup(out, database)
                self.assertEqual((result.returncode, result.stderr), (1, message))
        self.assertEqual(existing.read_bytes(), b"the operator's")
        self.assertFalse((self.root / "out1").exists(), "nothing left behind")


if __name__ == "__main__":
    unittest.main()
