#!/usr/bin/env python3
"""Benchmark of dist/pc-check.exe under Wine against a floor program that
does only the unavoidable work (bench/floor.cpp), with an instant stand-in
PowerShell and an instant loopback service. Prints one table."""
import statistics
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))
import fixtures  # noqa: E402

RUNS = 9


def measure(state, command, **env):
    walls, peaks = [], []
    for _ in range(RUNS):
        result = fixtures.run_wine(state, ["wine", *command], DISPLAY=None, **env)
        wall, peak, code = result.output.split()[-3:]
        if code != "0":
            raise SystemExit(f"{command} exited with {code}")
        walls.append(float(wall))
        peaks.append(int(peak))
    return statistics.median(walls), max(peaks)


def main(argv):
    args, rest = fixtures.parse_args_known(argv)
    build = Path(rest[0])
    fixtures.setup(args)
    service = fixtures.Service(args.state / "pki")
    try:
        inventory = fixtures.windows_path(Path(args.inventory).resolve())
        env = dict(HTTPS_PROXY=service.proxy_url(), STANDIN_OUTPUT=inventory)
        measure_exe = str(build / "bench/measure.exe")
        exe = fixtures.windows_path(args.exe)
        floor = fixtures.windows_path(build / "bench/floor.exe")
        body = args.state / "body.json"
        fixtures.run_wine(args.state, ["wine", args.exe], DISPLAY=None, **env)
        body.write_bytes(fixtures.base64.b64decode(service.all_records()[-1]["body"]))
        rows = [
            ("--self-test", measure(args.state, [measure_exe, exe, "--self-test"], **env),
             measure(args.state, [measure_exe, floor], **env)),
            ("normal run", measure(args.state, [measure_exe, exe], **env),
             measure(args.state, [measure_exe, floor, "upload", fixtures.windows_path(body)],
                     **env)),
        ]
    finally:
        service.stop()
        fixtures.teardown(args)
    size = Path(args.exe).stat().st_size
    print(f"executable: {size} bytes ({size / 1024:.0f} KiB; target at most 512 KiB)")
    print(f"median of {RUNS} runs under Wine; peak working set is the largest of the runs")
    print("| mode | pc-check wall ms | floor wall ms | ratio | pc-check peak MiB | floor peak MiB | ratio |")
    print("| --- | ---: | ---: | ---: | ---: | ---: | ---: |")
    for mode, (wall, peak), (floor_wall, floor_peak) in rows:
        print(f"| {mode} | {wall:.0f} | {floor_wall:.0f} | {wall / floor_wall:.2f} | "
              f"{peak / 2**20:.1f} | {floor_peak / 2**20:.1f} | {peak / floor_peak:.2f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
