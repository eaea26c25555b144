#!/usr/bin/env python3
"""One normal run of the shipped executable against the real service, then
the report page it opened, rendered by headless Chromium; then a month of
generated scans and the vendor's audience page (scripts/run).

usage: demo.py --state DIR --build BUILD_DIR --inventory FILE
"""
import json
import os
import secrets
import sqlite3
import ssl
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import wine
from browser import BROWSER_TESTS, CHROMIUM_FLAGS, install_playwright, screenshot
from fake_service import Service
from pki import SERVICE_HOST
from population import scans
from service import RunningService

# The audience figures at the shipped epsilon, over a month of closed days:
# about 6,000 scans stand clear of the noise in the headline and most
# sections, and the rarer processors and graphics stay too few to name.
AUDIENCE_EPSILON = 1
GENERATED_DAYS = 30
SCANS_A_DAY = 200
# The figures release closed days only: what was posted moves back a day.
CLOSE_THE_DAY = ("UPDATE scans SET stored_at = stored_at - 86400",
                 "UPDATE audience SET day = day - 1",
                 "UPDATE audience_facets SET day = day - 1")


def demo(args):
    """One normal run of the shipped executable against the real service,
    then the report page it opened, rendered by headless Chromium."""
    wine.setup(args)
    pki = args.state / "pki"
    token = secrets.token_urlsafe(24)
    hashed = subprocess.run([args.service, "--hash-token"], input=token + "\n", text=True,
                            capture_output=True, check=True).stdout
    (args.state / "admin-tokens").write_text(hashed)
    service = RunningService(args.state / "scans.sqlite3",
                             "--cert", pki / "server.pem", "--key", pki / "server.key",
                             "--admin-tokens", args.state / "admin-tokens",
                             "--audience-epsilon", AUDIENCE_EPSILON, executable=args.service)
    proxy = Service(pki)
    try:
        proxy.backend = lambda host: (("127.0.0.1", service.port)
                                      if host == SERVICE_HOST else None)
        print(f"service: {args.service} on https://127.0.0.1:{service.port} "
              f"(throw-away CA in {pki})")
        print(f"running {args.exe} under Wine and Xvfb (sample inventory: {args.inventory}; "
              "Direct3D is this machine's)")
        # Under a display of its own, as on a real PC, so that the Direct3D
        # probe finds a device; the inventory is the sample's.
        with wine.xvfb() as display:
            result = wine.run_wine(args.state, ["wine", args.exe], check=False, DISPLAY=display,
                                   HTTPS_PROXY=proxy.proxy_url(),
                                   STANDIN_OUTPUT=wine.windows_path(args.inventory.resolve()))
        print(f"exit code: {result.returncode}"
              + (" (the failure dialog was shown)" if result.returncode else ""))
        if wine.scan_file(args.state).exists():
            print(f"saved {wine.scan_file(args.state)}:\n  "
                  f"{wine.scan_file(args.state).read_text(encoding='utf-8')}")
        for link in wine.browser_links(args.state, seconds=0 if result.returncode else 5):
            print(f"report page opened in the browser: {link}")
            picture = args.state / "report.png"
            screenshot(link, service.port, pki / "server.pem", picture)
            print(f"screenshot of the report page: {picture}")
        audience(args, service, pki, token)
        return result.returncode
    finally:
        proxy.stop()
        service.stop()
        wine.teardown(args)


def post_month(service, database, context):
    """Posts a day of generated scans and closes it, GENERATED_DAYS times,
    so that the month up to yesterday holds them; returns how many were
    stored. No figure is asked for until the last day is closed: a day is
    released once, when first asked for."""
    stored = 0
    with ThreadPoolExecutor(4) as pool, sqlite3.connect(database) as db:
        for day in range(GENERATED_DAYS):
            statuses = pool.map(lambda body: service.upload(body, context=context)[0],
                                scans(SCANS_A_DAY, seed=day))
            stored += sum(status == 200 for status in statuses)
            for statement in CLOSE_THE_DAY:
                db.execute(statement)
            db.commit()
    return stored


def audience(args, service, pki, token):
    """Posts a month of generated scans, then saves a screenshot of the
    audience page."""
    context = ssl.create_default_context(cafile=str(pki / "ca.pem"))
    context.check_hostname = False
    started = time.monotonic()
    stored = post_month(service, args.state / "scans.sqlite3", context)
    print(f"posted {stored} generated scans over {GENERATED_DAYS} closed days in "
          f"{time.monotonic() - started:.0f} s (service/tests/support/population.py), "
          f"epsilon {AUDIENCE_EPSILON}")
    picture = args.state / "audience.png"
    install_playwright()
    subprocess.run(["node", BROWSER_TESTS / "audience_screenshot.mjs",
                    f"https://127.0.0.1:{service.port}/pc-check/audience/", token, str(picture)],
                   check=True, env=dict(os.environ, CHROMIUM_FLAGS=json.dumps(CHROMIUM_FLAGS)))
    print(f"screenshot of the audience page: {picture}")


if __name__ == "__main__":
    sys.exit(demo(wine.parse_args(sys.argv[1:])))
