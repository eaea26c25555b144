#!/usr/bin/env python3
"""Benchmark of dist/pc-check-service on loopback: durable uploads per second
and p50/p99 latency at concurrency 1, 8 and 64, over plain HTTP and over TLS
with a new connection per upload (as the checker does), beside a floor that
makes the same SQLite inserts one row per transaction. Prints one table.

usage: service_bench.py BUILD_DIR [UPLOADS]"""
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "service/tests/support"))
from pki import SERVICE_HOST  # noqa: E402
from postgres import Postgres  # noqa: E402
from service import RunningService  # noqa: E402


def ecdsa_certificate(directory):
    """A throw-away CA and an ECDSA P-256 server certificate."""
    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=directory, check=True, capture_output=True)
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=bench CA")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", "server.key", "-out", "server.csr", "-subj",
            f"/CN={SERVICE_HOST}")
    Path(directory, "ext").write_text(f"subjectAltName=DNS:{SERVICE_HOST}\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "ext")


def load(build, port, concurrency, uploads, ca=None):
    command = [str(build / "service-load"), str(port), str(concurrency), str(uploads)]
    if ca:
        command.append(str(ca))
    rate, p50, p99, failed = subprocess.run(command, check=True, capture_output=True,
                                            text=True).stdout.split()
    return float(rate), float(p50), float(p99), int(failed)


def main(argv):
    build = Path(argv[0]).resolve()
    uploads = int(argv[1]) if len(argv) > 1 else 3000
    rows = []
    with tempfile.TemporaryDirectory() as directory:
        directory = Path(directory)
        ecdsa_certificate(directory)
        floor = subprocess.run([str(build / "service-floor"), str(directory / "floor.sqlite3"),
                                str(uploads)], check=True, capture_output=True, text=True)
        floor_rate = float(floor.stdout)
        for name, extra, ca in [("plain HTTP", [], None),
                                ("TLS, new connection", ["--cert", str(directory / "server.pem"),
                                                         "--key", str(directory / "server.key")],
                                 directory / "ca.pem")]:
            service = RunningService(directory / f"{len(rows)}.sqlite3", *extra)
            try:
                load(build, service.port, 8, 200, ca)  # warm up
                for concurrency in (1, 8, 64):
                    rows.append((name, concurrency,
                                 *load(build, service.port, concurrency, uploads, ca)))
            finally:
                service.stop()
    postgres = postgres_rows(build, uploads)
    print(f"{uploads} uploads a row on loopback; floor: {floor_rate:.0f} SQLite inserts/s, "
          "one row per transaction, WAL, synchronous=FULL")
    print("| transport | concurrency | uploads/s | × floor | p50 ms | p99 ms | failed |")
    print("| --- | ---: | ---: | ---: | ---: | ---: | ---: |")
    for name, concurrency, rate, p50, p99, failed in rows:
        print(f"| {name} | {concurrency} | {rate:.0f} | {rate / floor_rate:.2f} | {p50:.2f} | "
              f"{p99:.2f} | {failed} |")
    floor_pg, one, two = postgres
    print(f"\nPostgreSQL, plain HTTP, concurrency 64; floor: {floor_pg:.0f} inserts/s straight "
          "through libpq from 64 connections, one row per transaction")
    print("| instances | uploads/s | × floor |")
    print("| ---: | ---: | ---: |")
    for instances, rate in ((1, one), (2, two)):
        print(f"| {instances} | {rate:.0f} | {rate / floor_pg:.2f} |")
    return 0


def postgres_rows(build, uploads):
    """Durable uploads/s at concurrency 64 with one and with two instances on
    one PostgreSQL database, and the libpq floor."""
    postgres = Postgres()
    try:
        floor = float(subprocess.run([str(build / "service-floor-pg"), postgres.fresh_database(),
                                      str(uploads), "64"], check=True, capture_output=True,
                                     text=True).stdout)
        database = postgres.fresh_database()
        services = [RunningService(database)
                    for _ in range(2)]
        try:
            load(build, services[0].port, 8, 200)  # warm up
            one = load(build, services[0].port, 64, uploads)[0]
            loads = [subprocess.Popen([str(build / "service-load"), str(s.port), "32",
                                       str(uploads // 2)], stdout=subprocess.PIPE, text=True)
                     for s in services]
            two = sum(float(p.communicate()[0].split()[0]) for p in loads)
        finally:
            for running in services:
                running.stop()
        return floor, one, two
    finally:
        postgres.stop()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
