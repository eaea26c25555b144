#!/usr/bin/env python3
"""The checker's Wine prefix: a prefix of the test run's own, with a
stand-in powershell.exe, a recording browser and the test CA among the
prefix's trusted roots.

usage: wine.py setup|teardown --state DIR --build BUILD_DIR
"""
import argparse
import getpass
import os
import shutil
import subprocess
import sys
import time
from contextlib import contextmanager
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "service/tests/support"))
import pki  # noqa: E402


def parse_args_known(argv):
    """The fixture options, and whatever else is left for the caller."""
    args, rest = make_parser().parse_known_args(argv)
    return resolve(args), rest


def parse_args(argv):
    return resolve(make_parser().parse_args(argv))


def make_parser():
    parser = argparse.ArgumentParser()
    parser.add_argument("command", nargs="?")
    parser.add_argument("--state", required=True, type=Path)
    parser.add_argument("--build", required=True, type=Path, help="the Windows build tree")
    parser.add_argument("--exe", type=Path, default=ROOT / "dist/pc-check.exe")
    parser.add_argument("--service", type=Path, default=ROOT / "dist/pc-check-service")
    parser.add_argument("--inventory", type=Path, help="demo: what PowerShell prints")
    return parser


def resolve(args):
    """The test programs, from where the build puts them."""
    args.state = args.state.resolve()
    args.build = args.build.resolve()
    args.standin = args.build / "tests/standin.exe"
    args.trust_ca = args.build / "tests/trust-ca.exe"
    args.unit_tests = args.build / "tests/unit-tests.exe"
    args.marker = args.build / "tests/marker.dll"
    return args


def wine_env(state, **extra):
    """The environment for Wine in the test prefix; a value of None removes
    that variable."""
    env = dict(os.environ)
    env.update(WINEPREFIX=str(state / "prefix"), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=")
    env.update(extra)
    return {name: value for name, value in env.items() if value is not None}


def windows_path(path):
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def run(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


def run_wine(state, command, check=True, **extra_env):
    """Runs a Wine command with its output in a file, never a pipe: Wine's
    long-lived helpers inherit the handles and would hold a pipe open."""
    log = state / "wine-output.log"
    with open(log, "ab") as out:
        start = out.tell()
        result = subprocess.run(command, env=wine_env(state, **extra_env),
                                stdin=subprocess.DEVNULL, stdout=out, stderr=out)
    with open(log, "rb") as out:
        out.seek(start)
        result.output = out.read().decode("utf-8", "replace")
    if check and result.returncode != 0:
        raise SystemExit(f"{command} failed ({result.returncode}):\n{result.output}")
    return result


@contextmanager
def xvfb():
    """An X display of its own, as a real PC has one (Direct3D finds a
    device there); Xvfb picks a free number."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                               "1024x768x24", "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        display = ":" + numbers.readline().strip()
    try:
        yield display
    finally:
        server.terminate()
        server.wait()


def powershell_path(state):
    return state / "prefix/drive_c/windows/system32/WindowsPowerShell/v1.0/powershell.exe"


def browser_log(state):
    return state / "browser.log"


def browser_links(state, count=1, seconds=10):
    """The links the recording browser was started with, once `count` have
    come or the time is up: the shell starts the browser without waiting."""
    log = browser_log(state)
    for _ in range(int(seconds * 10)):
        if log.exists() and len(log.read_text().split()) >= count:
            break
        time.sleep(0.1)
    return log.read_text().split() if log.exists() else []


def scan_file(state):
    """Where the program keeps last-scan.json in the test prefix."""
    return (state / "prefix/drive_c/users" / getpass.getuser() /
            "AppData/Local/TamVexChecker/last-scan.json")


def make_prefix(state):
    """Makes the prefix anew and runs its first program in it (the crash
    dialog turned off); why the prefix cannot be used, or None."""
    shutil.rmtree(state / "prefix", ignore_errors=True)
    # wineboot complains about the missing 32-bit side (syswow64), exits 0
    # and sets up the prefix.
    booted = run_wine(state, ["wine", "wineboot", "--init"], check=False)
    run_wine(state, ["wineserver", "-w"])
    if booted.returncode != 0:
        return f"wineboot --init failed ({booted.returncode}):\n{booted.output}"
    if not (state / "prefix/system.reg").exists():
        return f"wineboot did not create the prefix:\n{booted.output}"
    kernel32 = state / "prefix/drive_c/windows/system32/kernel32.dll"
    if not kernel32.exists() or kernel32.stat().st_size == 0:
        return f"wineboot left the prefix without {kernel32}:\n{booted.output}"
    run_wine(state, ["wineserver", "-p"])
    # The first program: one that cannot load kernel32.dll fails here.
    first = run_wine(state, ["wine", "reg", "add", "HKCU\\Software\\Wine\\WineDbg", "/v",
                             "ShowCrashDialog", "/t", "REG_DWORD", "/d", "0", "/f"], check=False)
    if first.returncode != 0:
        return f"the prefix runs no program ({first.returncode}):\n{first.output}"
    return None


def setup(args):
    state = args.state
    teardown(args)
    shutil.rmtree(state, ignore_errors=True)
    state.mkdir(parents=True)
    fault = make_prefix(state)
    if fault:
        # A fresh clone's run once got a prefix that could not load
        # kernel32.dll while other prefixes were being made: made again once,
        # from nothing, before the run is given up.
        print(f"the Wine prefix is incomplete; making it again: {fault}", file=sys.stderr)
        run_wine(state, ["wineserver", "-k"], check=False)
        fault = make_prefix(state)
    if fault:
        raise SystemExit(fault)
    pki.make(state / "pki")
    run_wine(state, ["wine", args.trust_ca, windows_path(state / "pki/ca.der")])
    target = powershell_path(state)
    target.parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(args.standin, target)
    browser = state / "browser.sh"
    browser.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{browser_log(state)}"\n')
    browser.chmod(0o755)
    run_wine(state, ["wine", "reg", "add", "HKCU\\Software\\Wine\\WineBrowser", "/v",
                     "Browsers", "/t", "REG_SZ", "/d", str(browser), "/f"])
    print("wine prefix ready:", state / "prefix")


def teardown(args):
    if (args.state / "prefix").exists():
        run_wine(args.state, ["wineserver", "-k"], check=False)




def main(argv):
    args = parse_args(argv)
    if args.command == "setup":
        setup(args)
    elif args.command == "teardown":
        teardown(args)
    else:
        print("usage: wine.py setup|teardown --state DIR --build BUILD_DIR", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
