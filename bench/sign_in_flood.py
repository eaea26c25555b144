#!/usr/bin/env python3
"""Sign-in flood run: /healthz, uploads and scan reports, each asked at a
steady rate, for SECONDS alone and then for SECONDS beside a flood of wrong
audience tokens (about 1,400 a second over several keep-alive connections,
each request naming a new client in X-Real-IP: a fresh address in one IPv6
/64), the service trusting 127.0.0.1 as its proxy. Samples the service's
resident memory before, during and after the flood. Prints each probe's
p50/p99/max alone and during the flood, the p99 ratio (the goal: at most 2),
the flood's answers and the memory. Not a timed test: a measurement.

usage: sign_in_flood.py [SECONDS] [SERVICE] [--service-cpus LIST]
                        [--probe-cpus LIST] [--rate N] [--flooders N]
                        [--connections N] [--probe-rate N]

Pin it like the other runs, e.g.
  taskset -c 10,11 python3 bench/sign_in_flood.py 30 --service-cpus 8,9
(--service-cpus starts the service under taskset; --probe-cpus moves the
probes off the flood's CPUs, so that the flood's own load does not show in
the probes' times)."""
import argparse
import datetime
import http.client
import multiprocessing
import os
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "service/tests/support"))
from service import SERVICE, UPLOAD, RunningService, new_id, upload_document  # noqa: E402

TOKEN = "sign-in-flood-token-0123456789"
WRONG = "sign-in-flood-wrong-9876543210"
PROBE_CLIENT = "192.0.2.10"  # the probes' own client, named as the proxy would


def pin(cpus):
    if cpus:
        os.sched_setaffinity(0, {int(cpu) for cpu in cpus.split(",")})


def rss_kib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


# --- probes -----------------------------------------------------------------

def probe(kind, port, rate, seconds, stored, first_id, cpus, out):
    """One probe in a process of its own: `rate` requests a second on a new
    connection each, on a fixed schedule (a late one is sent at once), for
    `seconds`; puts [(seconds, status)] on `out`."""
    pin(cpus)
    record, counter = [], first_id
    start = time.monotonic()
    for n in range(int(rate * seconds)):
        delay = start + n / rate - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        headers = {"X-Real-IP": PROBE_CLIENT}
        if kind == "healthz":
            method, path, body = "GET", "/healthz", None
        elif kind == "upload":
            method, path, body = "POST", UPLOAD, upload_document(new_id(counter))
            headers["Content-Type"] = "application/json"
            counter += 1
        else:
            method, path, body = "GET", f"{UPLOAD}/{stored[n % len(stored)]}/report", None
        began = time.monotonic()
        try:
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            connection.request(method, path, body=body, headers=headers)
            response = connection.getresponse()
            response.read()
            status = response.status
            connection.close()
        except OSError:
            status = 0
        record.append((time.monotonic() - began, status))
    out.put((kind, record))


# --- the flood --------------------------------------------------------------

def read_response(sock, buffer):
    """(status, keep-alive, rest of the buffer) of one response on `sock`."""
    while b"\r\n\r\n" not in buffer:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed")
        buffer += chunk
    head, _, buffer = buffer.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    status = int(lines[0].split()[1])
    length, close, chunked = 0, False, False
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        name, value = name.strip().lower(), value.strip().lower()
        if name == b"content-length":
            length = int(value)
        elif name == b"connection" and value == b"close":
            close = True
        elif name == b"transfer-encoding" and b"chunked" in value:
            chunked = True
    if chunked:
        while b"0\r\n\r\n" not in buffer:
            chunk = sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed")
            buffer += chunk
        buffer = buffer.partition(b"0\r\n\r\n")[2]
    else:
        while len(buffer) < length:
            chunk = sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed")
            buffer += chunk
        buffer = buffer[length:]
    return status, not close, buffer


def flood_connection(port, index, rate, deadline, path, tally):
    """One keep-alive connection sending wrong tokens at `rate` a second,
    each from a new address 2001:db8::<index>:<n>; adds its answers by
    status to `tally`, and its reconnections under "reconnect"."""
    sock, buffer, n = None, b"", 0
    start = time.monotonic()
    while True:
        now = time.monotonic()
        if now >= deadline:
            break
        delay = start + n / rate - now
        if delay > 0:
            time.sleep(delay)
        if sock is None:
            sock = socket.create_connection(("127.0.0.1", port), timeout=30)
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            buffer = b""
            tally["connect"] = tally.get("connect", 0) + 1
        address = f"2001:db8::{index:x}:{n >> 16:x}:{n & 0xffff:x}"
        request = (f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                   f"Authorization: Bearer {WRONG}\r\nX-Real-IP: {address}\r\n\r\n").encode()
        n += 1
        try:
            sock.sendall(request)
            status, keep, buffer = read_response(sock, buffer)
        except OSError:
            status, keep = 0, False
        tally[status] = tally.get(status, 0) + 1
        if not keep:
            sock.close()
            sock = None
    if sock is not None:
        sock.close()
    return n


def flooder(port, first_index, connections, rate, seconds, cpus, out):
    """A process of `connections` threads, each a connection of its own."""
    import threading
    pin(cpus)
    today = datetime.datetime.now(datetime.timezone.utc).date()
    path = (f"/api/device-check/audience?from={today - datetime.timedelta(days=30)}"
            f"&to={today - datetime.timedelta(days=1)}")
    deadline = time.monotonic() + seconds
    tallies = [{} for _ in range(connections)]
    sent = [0] * connections

    def one(k):
        sent[k] = flood_connection(port, first_index + k, rate / connections, deadline, path,
                                   tallies[k])

    threads = [threading.Thread(target=one, args=(k,)) for k in range(connections)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    total = {}
    for tally in tallies:
        for key, count in tally.items():
            total[key] = total.get(key, 0) + count
    out.put((sum(sent), total))


# --- the run ----------------------------------------------------------------

def phase(port, pid, options, stored, first_id, flood):
    """Probes (and the flood when `flood`) for options.seconds; returns the
    probes' records, the flood's totals and the memory samples (seconds into
    the phase, KiB)."""
    out = multiprocessing.Queue()
    kinds = ("healthz", "upload", "report")
    probes = [multiprocessing.Process(
        target=probe, args=(kind, port, options.probe_rate, options.seconds, stored,
                            first_id + k * 10**7, options.probe_cpus, out))
        for k, kind in enumerate(kinds)]
    flooders = []
    if flood:
        flood_out = multiprocessing.Queue()
        flooders = [multiprocessing.Process(
            target=flooder, args=(port, f * options.connections, options.connections,
                                  options.rate / options.flooders, options.seconds,
                                  options.load_cpus, flood_out))
            for f in range(options.flooders)]
    began = time.monotonic()
    for worker in [*flooders, *probes]:
        worker.start()
    samples = []
    while time.monotonic() - began < options.seconds:
        samples.append((time.monotonic() - began, rss_kib(pid)))
        time.sleep(1)
    records = dict(out.get(timeout=options.seconds + 60) for _ in kinds)
    totals = (0, {})
    if flood:
        sent, answers = 0, {}
        for _ in flooders:
            count, tally = flood_out.get(timeout=options.seconds + 60)
            sent += count
            for key, value in tally.items():
                answers[key] = answers.get(key, 0) + value
        totals = (sent, answers)
    for worker in [*flooders, *probes]:
        worker.join()
    return records, totals, samples, time.monotonic() - began


def stats(record):
    times = sorted(seconds * 1000 for seconds, status in record if status == 200)
    if not times:
        return float("nan"), float("nan"), float("nan")
    return (times[int(0.50 * (len(times) - 1))], times[int(0.99 * (len(times) - 1))], times[-1])


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("seconds", nargs="?", type=float, default=30)
    parser.add_argument("service", nargs="?", type=Path, default=SERVICE)
    parser.add_argument("--service-cpus", default="", help="run the service under taskset -c")
    parser.add_argument("--probe-cpus", default="", help="pin the probes here")
    parser.add_argument("--load-cpus", default="", help="pin the flood here")
    parser.add_argument("--rate", type=float, default=1400, help="wrong tokens a second")
    parser.add_argument("--flooders", type=int, default=4, help="flood processes")
    parser.add_argument("--connections", type=int, default=2, help="connections per process")
    parser.add_argument("--probe-rate", type=float, default=20, help="each probe's requests a second")
    options = parser.parse_args(argv)

    with tempfile.TemporaryDirectory() as directory:
        root = Path(directory)
        hashed = subprocess.run([str(options.service), "--hash-token"], input=TOKEN + "\n",
                                text=True, capture_output=True, check=True).stdout
        (root / "tokens").write_text(hashed)
        prefix = ("taskset", "-c", options.service_cpus) if options.service_cpus else ()
        service = RunningService(root / "scans.sqlite3", "--admin-tokens", root / "tokens",
                                 "--trusted-proxy", "127.0.0.1", executable=options.service,
                                 prefix=prefix)
        try:
            port, pid = service.port, service.process.pid
            stored = [new_id(n) for n in range(50)]
            for scan_id in stored:
                status, _, _ = service.request("POST", UPLOAD, upload_document(scan_id),
                                               {"Content-Type": "application/json",
                                                "X-Real-IP": PROBE_CLIENT})
                assert status == 200, status
            status, _, _ = service.request("GET", f"{UPLOAD}/{stored[0]}/report",
                                           headers={"X-Real-IP": PROBE_CLIENT})
            assert status == 200, status
            time.sleep(1)
            memory_before = rss_kib(pid)
            alone, _, alone_samples, _ = phase(port, pid, options, stored, 1000, flood=False)
            memory_start = rss_kib(pid)
            during, (sent, answers), flood_samples, took = phase(port, pid, options, stored,
                                                                 10**8, flood=True)
            time.sleep(5)
            memory_after = rss_kib(pid)
            log = service.log()
        finally:
            service.stop()

    print(f"{options.seconds:.0f} s each; {options.service}; service on CPUs "
          f"{options.service_cpus or 'any'}, probes on {options.probe_cpus or 'the caller’s'},"
          f" flood on {options.load_cpus or 'the caller’s'}; each probe {options.probe_rate:g}/s")
    print()
    print("| probe | answered alone | p50 alone ms | p99 alone ms | max alone ms "
          "| answered in flood | p50 flood ms | p99 flood ms | max flood ms | p99 ratio |")
    print("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
    worst = 0.0
    for kind in ("healthz", "upload", "report"):
        a, d = stats(alone[kind]), stats(during[kind])
        ok_a = sum(status == 200 for _, status in alone[kind])
        ok_d = sum(status == 200 for _, status in during[kind])
        ratio = d[1] / a[1] if a[1] else float("inf")
        worst = max(worst, ratio)
        print(f"| {kind} | {ok_a} of {len(alone[kind])} | {a[0]:.2f} | {a[1]:.2f} | {a[2]:.1f}"
              f" | {ok_d} of {len(during[kind])} | {d[0]:.2f} | {d[1]:.2f} | {d[2]:.1f}"
              f" | {ratio:.2f} |")
    print()
    by_status = ", ".join(f"{key}: {value}" for key, value in
                          sorted(answers.items(), key=lambda item: str(item[0])))
    print(f"flood: {sent} wrong tokens from {sent} addresses in {took:.1f} s "
          f"({sent / options.seconds:.0f}/s asked of {options.rate:g}/s); answers {by_status}")
    peak = max(kib for _, kib in flood_samples) if flood_samples else 0
    third = [kib for t, kib in flood_samples if t <= options.seconds / 3]
    late = [kib for t, kib in flood_samples if t >= 2 * options.seconds / 3]
    print(f"memory (VmRSS MiB): before {memory_before / 1024:.1f}, after the run alone "
          f"{memory_start / 1024:.1f}, during the flood peak {peak / 1024:.1f} "
          f"(first third max {max(third, default=0) / 1024:.1f}, last third max "
          f"{max(late, default=0) / 1024:.1f}), 5 s after {memory_after / 1024:.1f}")
    print("memory during the flood, every 5 s (s: MiB): " + ", ".join(
        f"{t:.0f}: {kib / 1024:.1f}" for t, kib in flood_samples[::5]))
    warned = sum("X-Real-IP" in line or "X-Forwarded-For" in line for line in log.splitlines())
    print(f"log lines naming X-Real-IP/X-Forwarded-For: {warned}; log lines: "
          f"{len(log.splitlines())}")
    print(f"worst p99 ratio {worst:.2f}: {'within' if worst <= 2 else 'past'} 2×")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
