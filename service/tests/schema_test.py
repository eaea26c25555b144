#!/usr/bin/env python3
"""The schema's versions on both backends: databases written by earlier
builds (fixtures/, see its README) open with this one, keep every scan byte
for byte and every released day as it was answered, and go on counting; a
database newer than this build is refused in one line; instances starting
together on one PostgreSQL database migrate it once."""
import datetime
import json
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent / "support"))
from postgres import Postgres  # noqa: E402
from service import SERVICE, UPLOAD, RunningService, SignedInCase, new_id, upload_document  # noqa: E402

FIXTURES = Path(__file__).parent / "fixtures"
AUDIENCE = "/api/device-check/audience"
TOKEN = SignedInCase.TOKEN
KNOWN_VERSION = 1
POSTGRES = None

# Each fixture: its name, and whether its build released a day (then its
# answer for that day is in NAME.audience.json).
CASES = [("pre-rollup", False), ("released", True)]


def setUpModule():
    global POSTGRES
    POSTGRES = Postgres()


def tearDownModule():
    POSTGRES.stop()


def yesterday():
    return datetime.datetime.now(datetime.timezone.utc).date() - datetime.timedelta(days=1)


def day_number(date):
    return (date - datetime.date(1970, 1, 1)).days


def shift_statements(days):
    """The fixture moved `days` later: a released day stays one the
    audience can be asked for, whenever the test runs."""
    return [f"UPDATE scans SET stored_at = stored_at + {days * 86400}",
            f"UPDATE audience SET day = day + {days}",
            f"UPDATE audience_facets SET day = day + {days}",
            f"UPDATE audience_releases SET day = day + {days}"]


def released(answer):
    """What an answer takes straight from the released cells: the day's
    scans, the distributions, each product's overall and part verdict
    counts. The rest (shares, intervals, shortfalls, trends, the catalogue's
    verdicts) is worked out at each answer by the engine of the build
    answering, and its formulas changed since the fixtures were made."""
    def counts(groups):
        return [(group["value"], group["scans"]) for group in groups]

    return {"scans": answer["scans"],
            "days": [(day["day"], day["scans"]) for day in answer["days"]],
            "distributions": {name: counts(groups)
                              for name, groups in answer["distributions"].items()},
            "products": [(product["name"], counts(product["overall"]),
                          {part: counts(groups) for part, groups in product["parts"].items()})
                         for product in answer["products"]]}


class SchemaCases(SignedInCase):

    def released_day(self, database):
        return self.query(database, "SELECT day FROM audience_releases")[0][0]

    def test_earlier_databases_keep_their_scans_and_released_days_and_go_on_counting(self):
        for name, released in CASES:
            with self.subTest(name):
                database = self.load(name)
                stored = dict(self.query(database, "SELECT id, document FROM scans"))
                self.assertEqual(len(stored), 5)
                old_day = self.released_day(database) if released else None
                shift = day_number(yesterday()) - old_day if released else 0
                for statement in shift_statements(shift)[:None if released else 1]:
                    self.execute(database, statement)
                kept_releases = self.query(database, "SELECT day, release FROM audience_releases"
                                           ) if released else []
                service = self.start(database)
                try:
                    self.assertEqual(self.version(database), KNOWN_VERSION)
                    for scan_id, document in stored.items():
                        status, body, _ = service.request("GET", f"{UPLOAD}/{scan_id}")
                        self.assertEqual((status, body), (200, document), scan_id)
                    if released:
                        self.assertReleasedAsBefore(service, self.fixture(name), old_day)
                    self.assertEqual(service.upload(upload_document(new_id(100)))[0], 200)
                finally:
                    service.stop()
                today = day_number(yesterday()) + 1
                self.assertEqual(self.query(database, "SELECT sum(scans) FROM audience WHERE day ="
                                            f" {today}"), [(1,)], "the new upload is counted")
                # Started again, nothing migrates anew and nothing changes.
                self.start(database).stop()
                self.assertEqual(self.version(database), KNOWN_VERSION)
                self.assertEqual(self.query(database, "SELECT day, release FROM audience_releases"
                                            f" WHERE day < {today}"), kept_releases)

    def assertReleasedAsBefore(self, service, fixture, old_day):
        """The answer for the released day counts what the old build's did."""
        old_date = (datetime.date(1970, 1, 1) + datetime.timedelta(days=old_day)).isoformat()
        day = yesterday().isoformat()
        before = json.loads((FIXTURES / f"{fixture}.audience.json").read_text()
                            .replace(f'"{old_date}"', f'"{day}"'))
        status, body, _ = service.request("GET", f"{AUDIENCE}?from={day}&to={day}",
                                          headers={"Authorization": f"Bearer {TOKEN}"})
        self.assertEqual(status, 200, body)
        self.assertEqual(released(json.loads(body)), released(before))

    def test_a_newer_database_is_refused_in_one_line(self):
        database = self.load("released")
        self.start(database).stop()
        self.set_version(database, KNOWN_VERSION + 1)
        result = subprocess.run([SERVICE, "--port", "0", "--database", database],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr,
                         f"pc-check-service: cannot use the database {database}: it has schema"
                         f" version {KNOWN_VERSION + 1}; this build knows up to {KNOWN_VERSION}\n")
        self.assertEqual(result.stdout, "")
        self.assertEqual(self.version(database), KNOWN_VERSION + 1)


class OnSqlite(SchemaCases, unittest.TestCase):
    @staticmethod
    def fixture(name):
        return f"{name}.sqlite3"

    def load(self, name):
        path = self.root / f"{name}.sqlite3"
        shutil.copyfile(FIXTURES / self.fixture(name), path)
        return path

    def query(self, database, sql):
        db = sqlite3.connect(database, isolation_level=None)
        try:
            return [tuple(row) for row in db.execute(sql)]
        finally:
            db.close()

    def execute(self, database, sql):
        self.query(database, sql)

    def version(self, database):
        return self.query(database, "PRAGMA user_version")[0][0]

    def set_version(self, database, version):
        self.execute(database, f"PRAGMA user_version = {version}")


class OnPostgres(SchemaCases, unittest.TestCase):
    @staticmethod
    def fixture(name):
        return f"{name}.sql"

    def load(self, name):
        uri = POSTGRES.fresh_database()
        # Read here: the checkout may be a folder the cluster's user cannot enter.
        POSTGRES.run("psql", "-q", "-v", "ON_ERROR_STOP=1", uri,
                     input=(FIXTURES / self.fixture(name)).read_bytes())
        return uri

    def psql(self, database, sql):
        return subprocess.run([*POSTGRES.prefix, POSTGRES.bin / "psql", database, "-At", "-F",
                               "\t", "-c", sql], capture_output=True, text=True, check=True,
                              cwd=POSTGRES.root).stdout

    def query(self, database, sql):
        """Rows of text, but documents come back as their bytes."""
        if sql.startswith("SELECT id, document"):
            sql = "SELECT id, encode(document, 'hex') FROM scans"
            return [(scan_id, bytes.fromhex(document)) for scan_id, document in
                    (line.split("\t") for line in self.psql(database, sql).splitlines())]
        return [tuple(int(field) if field.lstrip("-").isdigit() else field
                      for field in line.split("\t"))
                for line in self.psql(database, sql).splitlines()]

    def execute(self, database, sql):
        self.psql(database, sql)

    def version(self, database):
        return self.query(database, "SELECT version FROM schema_version")[0][0]

    def set_version(self, database, version):
        self.execute(database, f"UPDATE schema_version SET version = {version}")

    def test_instances_starting_together_migrate_once(self):
        database = self.load("pre-rollup")
        services, failures = [], []

        def start():
            try:
                services.append(self.start(database))
            except RuntimeError as error:
                failures.append(str(error))

        starters = [threading.Thread(target=start) for _ in range(4)]
        for starter in starters:
            starter.start()
        for starter in starters:
            starter.join(60)
        for service in services:
            service.stop()
        self.assertEqual(failures, [])
        self.assertEqual(self.version(database), KNOWN_VERSION)
        self.assertEqual(self.query(database, "SELECT count(*) FROM schema_version"), [(1,)])


if __name__ == "__main__":
    unittest.main()
