#!/usr/bin/env python3
"""Benchmark of the audience figures: a rollup filled as SCANS uploads over
30 days would fill it (bench/audience_fill.cpp, seeded realistic names), on
SQLite and on PostgreSQL, then the median and the slowest of 9 audience
requests over those 30 days and of 9 over 366 days, how long the service took to start while
judging the facets of every profile, and how far the released shares (at
the default epsilon) stand from the exact ones (the same figures without
noise): the largest difference of any share the page shows, in percentage
points. Prints one table.

usage: audience_bench.py SERVICE_BUILD_DIR [SCANS]"""
import datetime
import json
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "service/tests/support"))
from postgres import Postgres  # noqa: E402
from service import SERVICE, RunningService  # noqa: E402

REQUESTS = 9
TOKEN = "bench-token-0123456789abcdef"


def shares(figures):
    """Every share the page shows, by figure, "other" left out (it folds
    whatever the noise hides)."""
    out = {}
    for product in figures["products"]:
        for group in product["overall"]:
            out[("overall", product["name"], group["value"])] = group["share"]
        for part, groups in product["parts"].items():
            for group in groups:
                out[(part, product["name"], group["value"])] = group["share"]
    for kind, groups in figures["distributions"].items():
        for group in groups:
            if group["value"] != "other":
                out[(kind, group["value"])] = group["share"]
    return out


def exact_figures(database, tokens, path):
    # Noise this small is 0 all but never: the exact figures. A database
    # filled alike but never released from: a released day is never
    # computed again, whatever the epsilon.
    service = RunningService(database, "--admin-tokens", tokens, "--audience-epsilon", "500")
    try:
        return json.loads(service.request("GET", path,
                                          headers={"Authorization": f"Bearer {TOKEN}"})[1])
    finally:
        service.stop()


def medians(service, path):
    """The median and the slowest of REQUESTS answers, the first (which
    releases the days no one asked for yet) among them; and the last body."""
    seconds = []
    for _ in range(REQUESTS):
        start = time.monotonic()
        status, body, _ = service.request("GET", path, headers={"Authorization": f"Bearer {TOKEN}"})
        seconds.append(time.monotonic() - start)
        assert status == 200, status
    return statistics.median(seconds) * 1000, max(seconds) * 1000, body


def timings(database, exact_database, directory):
    tokens = directory / "tokens"
    tokens.write_text(subprocess.run([SERVICE, "--hash-token"], input=TOKEN + "\n", text=True,
                                     capture_output=True, check=True).stdout)
    # The filled rollup holds profiles only: the service judges their facets
    # before it listens, as after a change of requirements.
    start = time.monotonic()
    service = RunningService(database, "--admin-tokens", tokens)
    judging = time.monotonic() - start
    today = datetime.datetime.now(datetime.timezone.utc).date()
    month = (f"/api/device-check/audience?from={today - datetime.timedelta(days=29)}"
             f"&to={today}")
    year = (f"/api/device-check/audience?from={today - datetime.timedelta(days=365)}"
            f"&to={today}")
    try:
        month_median, month_slowest, body = medians(service, month)
        year_median, year_slowest, _ = medians(service, year)
    finally:
        service.stop()
    released, exact = shares(json.loads(body)), shares(exact_figures(exact_database, tokens, month))
    off = max(abs(share - exact.get(key, 0)) for key, share in released.items()) * 100
    return month_median, month_slowest, year_median, year_slowest, judging, off


def main(argv):
    build = Path(argv[0]).resolve()
    scans = int(argv[1]) if len(argv) > 1 else 1_000_000
    rows = []
    with tempfile.TemporaryDirectory() as directory:
        directory = Path(directory)
        fill = lambda database: subprocess.run(  # noqa: E731
            [build / "audience-fill", str(database), str(scans), "30", "1"], check=True,
            capture_output=True, text=True).stdout.strip()
        sqlite, exact = directory / "audience.sqlite3", directory / "exact.sqlite3"
        described = fill(sqlite)
        fill(exact)
        rows.append(("SQLite", *timings(sqlite, exact, directory)))
        postgres = Postgres()
        try:
            database, exact = postgres.fresh_database(), postgres.fresh_database()
            fill(database)
            fill(exact)
            rows.append(("PostgreSQL", *timings(database, exact, directory)))
        finally:
            postgres.stop()
    print(f"{described} over 30 days; {REQUESTS} requests each for those 30 days and for 366"
          " days (the first releases the days)")
    print("| backend | 30 days: median ms | slowest ms | 366 days: median ms | slowest ms |"
          " start, judging every profile anew, s | largest share difference, pp |")
    print("| --- | ---: | ---: | ---: | ---: | ---: | ---: |")
    for name, month, month_slowest, year, year_slowest, judging, off in rows:
        print(f"| {name} | {month:.1f} | {month_slowest:.0f} | {year:.1f} | {year_slowest:.0f} |"
              f" {judging:.1f} | {off:.3f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
