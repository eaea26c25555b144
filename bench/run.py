#!/usr/bin/env python3
"""Benchmark of dist/pc-check.exe under Wine against floor programs that do
only the unavoidable work (bench/floor.cpp), with an instant stand-in
PowerShell and an instant loopback service, headless and under Xvfb (where
the Direct3D call finds a device and costs real time). Prints one table."""
import base64
import statistics
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))
import wine  # noqa: E402
from fake_service import Service  # noqa: E402

RUNS = 9


def measure(state, command, display, **env):
    walls, peaks = [], []
    for _ in range(RUNS):
        result = wine.run_wine(state, ["wine", *command], DISPLAY=display, **env)
        wall, peak, code = result.output.split()[-3:]
        if code != "0":
            raise SystemExit(f"{command} exited with {code}")
        walls.append(float(wall))
        peaks.append(int(peak))
    return statistics.median(walls), max(peaks)


def restart_wine_server(state):
    # A Wine desktop started by a run on another display would stay bound to it.
    wine.run_wine(state, ["wineserver", "-k"], check=False)
    wine.run_wine(state, ["wineserver", "-w"], check=False)
    wine.run_wine(state, ["wineserver", "-p"], check=False)


def rows_for(state, display, measure_exe, exe, floor, body, env):
    def run(*command):
        return measure(state, [measure_exe, *command], display, **env)
    upload = ["upload", wine.windows_path(body)]
    return [
        ("--self-test", run(exe, "--self-test"), run(floor), run(floor, "direct3d")),
        ("normal run", run(exe), run(floor, *upload), run(floor, "direct3d", *upload)),
    ]


def main(argv):
    args = wine.parse_args(argv)
    build = args.build
    wine.setup(args)
    service = Service(args.state / "pki")
    table = []
    try:
        inventory = wine.windows_path(Path(args.inventory).resolve())
        env = dict(HTTPS_PROXY=service.proxy_url(), STANDIN_OUTPUT=inventory)
        measure_exe = str(build / "bench/measure.exe")
        exe = wine.windows_path(args.exe)
        floor = wine.windows_path(build / "bench/floor.exe")
        body = args.state / "body.json"
        wine.run_wine(args.state, ["wine", args.exe], DISPLAY=None, **env)
        body.write_bytes(base64.b64decode(service.all_records()[-1]["body"]))
        rows = rows_for(args.state, None, measure_exe, exe, floor, body, env)
        table += [("headless", *row) for row in rows]
        with wine.xvfb() as display:
            restart_wine_server(args.state)
            rows = rows_for(args.state, display, measure_exe, exe, floor, body, env)
            table += [("Xvfb", *row) for row in rows]
            restart_wine_server(args.state)
    finally:
        service.stop()
        wine.teardown(args)
    size = Path(args.exe).stat().st_size
    print(f"executable: {size} bytes ({size / 1024:.0f} KiB; target at most 512 KiB)")
    print(f"median of {RUNS} runs under Wine; peak working set is the largest of the runs")
    print("floor: the same child (and upload); side by side: the same child beside the same "
          "Direct3D call (and upload)")
    print("| display | mode | pc-check wall ms | floor wall ms | side-by-side wall ms "
          "| ratio to side-by-side | pc-check peak MiB | floor peak MiB | side-by-side peak MiB |")
    print("| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
    for display, mode, (wall, peak), (floor_wall, floor_peak), (side_wall, side_peak) in table:
        print(f"| {display} | {mode} | {wall:.0f} | {floor_wall:.0f} | {side_wall:.0f} | "
              f"{wall / side_wall:.2f} | {peak / 2**20:.1f} | {floor_peak / 2**20:.1f} | "
              f"{side_peak / 2**20:.1f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
