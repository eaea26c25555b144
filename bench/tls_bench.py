#!/usr/bin/env python3
"""Benchmark of TLS termination, side by side on one machine with one ECDSA
P-256 certificate: the service terminating TLS itself; nginx terminating TLS
and proxying to the service over plain HTTP; and nginx answering the upload
itself (`return 200`, the floor); and, for the service's own cost beside
the floor, the service over plain HTTP. Each at concurrency 1, 8 and 64 with a new
connection and a full handshake per upload, as the checker does; medians of
ROUNDS interleaved runs. Reports uploads/s, p50/p99 and the servers' CPU per
upload from /proc (user + system time of every server process), with the
servers on the first processors and the load generator on the last one
where the machine has more than one. Then memory per idle TLS connection:
the growth of the servers' resident memory while 2,000 handshaken
connections are held open (nginx as configured and with one worker). With
--idle-memory, only that.

usage: tls_bench.py SERVICE_BUILD_DIR [UPLOADS] [ROUNDS]
       tls_bench.py SERVICE_BUILD_DIR --idle-memory"""
import os
import shutil
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "service/tests/support"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
from nginx import wait_for_port  # noqa: E402
from pki import SERVICE_HOST  # noqa: E402
from service import ROOT, RunningService, free_port  # noqa: E402
from service_bench import ecdsa_certificate  # noqa: E402

HELD = 2000
CONCURRENCY = (1, 8, 64)
TICK = os.sysconf("SC_CLK_TCK")
# The processors this run may use (taskset narrows them): the servers on
# every one but the last, the load on the last.
ALLOWED = sorted(os.sched_getaffinity(0))
CPUS = len(ALLOWED)
SERVER_CPUS = ",".join(map(str, ALLOWED[:max(1, CPUS - 1)]))
LOAD_CPUS = str(ALLOWED[-1])


def pinned(cpus):
    return ["taskset", "-c", cpus] if CPUS > 1 and shutil.which("taskset") else []


def processes(pid):
    """`pid` and its children (nginx's workers)."""
    children = Path(f"/proc/{pid}/task/{pid}/children")
    found = [pid]
    if children.exists():
        for child in children.read_text().split():
            found += processes(int(child))
    return found


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        total += int(fields[11]) + int(fields[12])
    return total / TICK


def resident_kib(pids):
    total = 0
    for pid in pids:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                total += int(line.split()[1])
    return total


class Nginx:
    """nginx on a free loopback port with the certificate, either proxying
    to `backend` as the reference site does (without its per-client rate
    limits, which a benchmark from one address would hit) or answering
    uploads itself."""

    def __init__(self, directory, backend=None, workers="auto"):
        self.root = Path(tempfile.mkdtemp(prefix="pc-check-bench-nginx-"))
        self.port = free_port()
        if backend:
            answer = (f"proxy_pass http://127.0.0.1:{backend};\n"
                      f"        include {ROOT}/deploy/pc-check-proxy.conf;")
        else:
            answer = "return 200 '{\"state\":\"stored\"}';"
        user = "user root root;\n" if os.geteuid() == 0 else ""
        temporaries = "".join(f"{kind}_temp_path {self.root}/{kind};\n"
                              for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        (self.root / "nginx.conf").write_text(f"""{user}daemon off;
worker_processes {workers};
worker_rlimit_nofile 8192;
pid {self.root}/nginx.pid;
error_log {self.root}/error.log;
events {{ worker_connections 4096; }}
http {{
    access_log off;
    {temporaries}
    server {{
        listen 127.0.0.1:{self.port} ssl;
        server_name {SERVICE_HOST};
        ssl_certificate {directory}/server.pem;
        ssl_certificate_key {directory}/server.key;
        ssl_protocols TLSv1.2 TLSv1.3;
        ssl_ciphers ECDHE+AESGCM:ECDHE+CHACHA20;
        ssl_ecdh_curve X25519:prime256v1;
        client_max_body_size 64k;
        location / {{
            {answer}
        }}
    }}
}}
""")
        self.process = subprocess.Popen(
            [*pinned(SERVER_CPUS), "nginx", "-c", str(self.root / "nginx.conf"), "-p",
             str(self.root)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_port(self.port)

    def pids(self):
        return processes(self.process.pid)

    def stop(self):
        self.process.terminate()
        self.process.wait()
        shutil.rmtree(self.root, ignore_errors=True)


class Setup:
    """One of the three ways to terminate TLS; `port` takes the uploads."""

    def __init__(self, name, directory):
        self.name = name
        self.nginx = self.service = None
        database = directory / f"{name.split()[0]}-{time.monotonic_ns()}.sqlite3"
        tls = ["--cert", directory / "server.pem", "--key", directory / "server.key"]
        self.tls = name != "service, plain HTTP"
        if name == "service":
            self.service = RunningService(database, *tls, prefix=pinned(SERVER_CPUS))
            self.port = self.service.port
        elif not self.tls:
            self.service = RunningService(database, prefix=pinned(SERVER_CPUS))
            self.port = self.service.port
        elif name == "nginx + service":
            self.service = RunningService(database, "--trusted-proxy", "127.0.0.1",
                                          prefix=pinned(SERVER_CPUS))
            self.nginx = Nginx(directory, self.service.port)
            self.port = self.nginx.port
        else:
            # "auto" counts the machine's processors, not those it may use.
            self.nginx = Nginx(directory, workers="1" if name.endswith("one worker") else "auto")
            self.port = self.nginx.port

    def pids(self):
        """Per server: the service's process, nginx's processes."""
        return {"service": [self.service.process.pid] if self.service else [],
                "nginx": self.nginx.pids() if self.nginx else []}

    def stop(self):
        if self.nginx:
            self.nginx.stop()
        if self.service:
            self.service.stop()


def load(build, directory, port, concurrency, uploads, tls=True):
    command = [*pinned(LOAD_CPUS), str(build / "service-load"), str(port), str(concurrency),
               str(uploads)] + ([str(directory / "ca.pem")] if tls else [])
    rate, p50, p99, failed = subprocess.run(command, check=True, capture_output=True,
                                            text=True).stdout.split()
    return float(rate), float(p50), float(p99), int(failed)


def measure(setup, build, directory, concurrency, uploads):
    pids = setup.pids()
    before = {server: cpu_seconds(p) for server, p in pids.items()}
    rate, p50, p99, failed = load(build, directory, setup.port, concurrency, uploads, setup.tls)
    cpu = {server: (cpu_seconds(p) - before[server]) / uploads * 1000
           for server, p in pids.items()}
    return rate, p50, p99, failed, cpu


def hold(port, count, directory):
    """`count` handshaken TLS connections, from as many loopback addresses as
    the service's per-address cap asks."""
    context = ssl.create_default_context(cafile=str(directory / "ca.pem"))
    held = []
    for n in range(count):
        plain = socket.socket()
        plain.bind((f"127.0.0.{2 + n // 100}", 0))
        plain.connect(("127.0.0.1", port))
        held.append(context.wrap_socket(plain, server_hostname=SERVICE_HOST))
    return held


def idle_memory(setup, directory):
    """KiB of resident memory per idle TLS connection."""
    pids = [pid for group in setup.pids().values() for pid in group]
    time.sleep(0.5)
    before = resident_kib(pids)
    held = hold(setup.port, HELD, directory)
    time.sleep(1)
    pids = [pid for group in setup.pids().values() for pid in group]
    grown = resident_kib(pids) - before
    for connection in held:
        connection.close()
    return grown / HELD


def idle_memory_table(build, directory):
    memory = {}
    # nginx's growth is spread over its workers, each with memory of its
    # own left from the warm-up: one worker is the like of the service's
    # one loop per processor it may use.
    for name in ("service", "nginx floor", "nginx floor, one worker"):
        setup = Setup(name, directory)
        try:
            load(build, directory, setup.port, 8, 200)
            memory[name] = idle_memory(setup, directory)
        finally:
            setup.stop()
    print(f"Memory per idle TLS connection, {HELD} held after their handshakes")
    print("| server | KiB |")
    print("| --- | ---: |")
    for name, kib in memory.items():
        print(f"| {name} | {kib:.1f} |")
    # The goal: no more than nginx's with one worker, as the service has one
    # loop per processor.
    goal = memory["nginx floor, one worker"]
    print(f"\nThe service's idle TLS connection against nginx's with one worker: "
          f"{memory['service'] - goal:+.1f} KiB ({'met' if memory['service'] <= goal else 'missed'})")


def uploads_table(build, directory, uploads, rounds):
    names = ("service", "nginx + service", "nginx floor", "service, plain HTTP")
    results = {(name, c): [] for name in names for c in CONCURRENCY}
    for _ in range(rounds):
        for name in names:
            setup = Setup(name, directory)
            try:
                load(build, directory, setup.port, 8, 200, setup.tls)  # warm up
                for concurrency in CONCURRENCY:
                    results[name, concurrency].append(
                        measure(setup, build, directory, concurrency, uploads))
            finally:
                setup.stop()
    where = (f"servers on processors {SERVER_CPUS}, load on {LOAD_CPUS}" if pinned(LOAD_CPUS)
             else "not pinned: one processor")
    print(f"{uploads} uploads a row, each on a new TLS connection; medians of {rounds} "
          f"interleaved runs; {where}")
    print("| TLS ended by | concurrency | uploads/s | p50 ms | p99 ms | "
          "server CPU ms/upload (service + nginx) | failed |")
    print("| --- | ---: | ---: | ---: | ---: | ---: | ---: |")
    for (name, concurrency), runs in results.items():
        median = lambda i: statistics.median(run[i] for run in runs)  # noqa: E731
        service = statistics.median(run[4]["service"] for run in runs)
        nginx = statistics.median(run[4]["nginx"] for run in runs)
        split = (f"{service + nginx:.2f} ({service:.2f} + {nginx:.2f})" if service and nginx
                 else f"{service + nginx:.2f}")
        print(f"| {name} | {concurrency} | {median(0):.0f} | {median(1):.2f} | "
              f"{median(2):.2f} | {split} | {sum(run[3] for run in runs)} |")
    print("\nThe service's CPU per TLS upload against nginx's floor plus the service's own "
          "cost over plain HTTP")
    print("| concurrency | service ÷ (floor + plain) |")
    print("| ---: | ---: |")
    cpu = {key: statistics.median(sum(run[4].values()) for run in runs)
           for key, runs in results.items()}
    for concurrency in CONCURRENCY:
        floor = cpu["nginx floor", concurrency] + cpu["service, plain HTTP", concurrency]
        print(f"| {concurrency} | {cpu['service', concurrency] / floor:.2f} |")


def main(argv):
    build = Path(argv[0]).resolve()
    idle_only = argv[1:] == ["--idle-memory"]
    uploads = int(argv[1]) if len(argv) > 1 and not idle_only else 3000
    rounds = int(argv[2]) if len(argv) > 2 else 3
    with tempfile.TemporaryDirectory() as directory:
        directory = Path(directory)
        ecdsa_certificate(directory)
        if not idle_only:
            uploads_table(build, directory, uploads, rounds)
            print()
        idle_memory_table(build, directory)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
