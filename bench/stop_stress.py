#!/usr/bin/env python3
"""Stop stress: STOPS times over, in LOOPS loops at once, start the service
on a database of its own, keep uploads flowing on a few connections and a
signed-in client asking audience figures whose days are still to be
released, and send SIGTERM while both are in flight (every tenth round the
moment the service says it listens, before any request). Each stop must end
with exit code 0 (never an abort, a death by the signal or a hang past the
drain), and every upload answered 200 must be readable after a restart.
Prints how the stops ended. Not a timed test: a stress run to find the rare
fault.

usage: stop_stress.py [STOPS] [LOOPS]"""
import collections
import datetime
import http.client
import random
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "service/tests/support"))
from service import SERVICE, UPLOAD, RunningService, new_id, upload_document  # noqa: E402

UPLOADERS = 4
DRAIN_SECONDS = 5
TOKEN = "stop-stress-token-0123456789"


def uploads(port, first, stop, answered):
    """Uploads until `stop`, on one connection at a time, noting the ids
    answered 200."""
    n = first
    while not stop.is_set():
        try:
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            connection.request("POST", UPLOAD, body=upload_document(new_id(n)),
                               headers={"Content-Type": "application/json"})
            if connection.getresponse().status == 200:
                answered.append(n)
            connection.close()
        except OSError:
            pass  # the service stopped under it: expected
        n += 1


def audience(port, seed, stop):
    """Asks a year of audience figures ending on a random day of the last
    five years until `stop`: most of its days are released as it asks."""
    generator = random.Random(seed)
    today = datetime.datetime.now(datetime.timezone.utc).date()
    while not stop.is_set():
        end = today - datetime.timedelta(days=generator.randrange(2, 1400))
        start = end - datetime.timedelta(days=365)
        try:
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            connection.request("GET", f"/api/device-check/audience?from={start}&to={end}",
                               headers={"Authorization": f"Bearer {TOKEN}"})
            connection.getresponse().read()
            connection.close()
        except OSError:
            pass  # the service stopped under it: expected


def how_it_stopped(process):
    """How a process sent SIGTERM ended: "exit N", or "hang" (then killed)
    when it was still running past the drain."""
    try:
        code = process.wait(timeout=DRAIN_SECONDS + 10)
        return f"exit {code}"
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return "hang"


def one_stop(directory, round_number):
    """One start, load and SIGTERM: how it ended, and the answered uploads
    that cannot be read back."""
    database = directory / f"stop-{round_number}.sqlite3"
    service = RunningService(database, "--admin-tokens", directory / "tokens")
    at_once = round_number % 10 == 0
    if at_once:
        service.process.send_signal(signal.SIGTERM)
    stop, answered = threading.Event(), []
    workers = [threading.Thread(target=uploads,
                                args=(service.port, (round_number * UPLOADERS + w) << 20, stop,
                                      answered))
               for w in range(UPLOADERS)]
    workers.append(threading.Thread(target=audience, args=(service.port, round_number, stop)))
    for worker in workers:
        worker.start()
    if not at_once:
        time.sleep(0.2)
        service.process.send_signal(signal.SIGTERM)
    ended = how_it_stopped(service.process)
    stop.set()
    for worker in workers:
        worker.join()
    if ended != "exit 0":
        print(f"round {round_number}: {ended}\n{service.log()[-2000:]}", file=sys.stderr)
    again = RunningService(database)
    try:
        lost = [n for n in answered
                if again.request("GET", f"{UPLOAD}/{new_id(n)}")[0] != 200]
    finally:
        again.process.send_signal(signal.SIGTERM)
        if (restart := how_it_stopped(again.process)) != "exit 0":
            ended += f", restart {restart}"
    database.unlink(missing_ok=True)
    return ended, len(answered), len(lost)


def main(argv):
    stops = int(argv[0]) if argv else 500
    loops = int(argv[1]) if len(argv) > 1 else 4
    ends, answered, lost = collections.Counter(), [0], [0]
    lock = threading.Lock()
    counter = iter(range(stops))

    def loop(directory):
        for round_number in counter:
            ended, ok, missing = one_stop(directory, round_number)
            with lock:
                ends[ended] += 1
                answered[0] += ok
                lost[0] += missing

    with tempfile.TemporaryDirectory() as directory:
        hashed = subprocess.run([str(SERVICE), "--hash-token"], input=TOKEN + "\n", text=True,
                                capture_output=True, check=True).stdout
        (Path(directory) / "tokens").write_text(hashed)
        threads = [threading.Thread(target=loop, args=(Path(directory),)) for _ in range(loops)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    print(f"{stops} stops under load in {loops} loops: "
          + ", ".join(f"{n} {ended}" for ended, n in sorted(ends.items()))
          + f"; {answered[0]} uploads answered 200, {lost[0]} of them not readable after")
    every = sum(ends.values()) == stops  # a loop that died drops its rounds
    return 0 if every and set(ends) == {"exit 0"} and lost[0] == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
