"""Headless Chromium as these machines need it, and the Playwright tests'
packages."""
import base64
import hashlib
import shutil
import subprocess
import tempfile
from pathlib import Path

from pki import SERVICE_HOST

BROWSER_TESTS = Path(__file__).resolve().parent.parent / "browser"

# No sandbox (tests run as root) and nothing that reaches out to the network
# on its own.
CHROMIUM_FLAGS = ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update",
                  "--disable-sync"]


def chromium(*args):
    """Runs headless Chromium on a throw-away profile; returns the result."""
    profile = tempfile.mkdtemp(prefix="chromium-")
    try:
        return subprocess.run(["chromium", "--headless", *CHROMIUM_FLAGS,
                               f"--user-data-dir={profile}", *args],
                              capture_output=True, text=True, timeout=120)
    finally:
        shutil.rmtree(profile, ignore_errors=True)


def spki_hash(certificate):
    """Base64 SHA-256 of a certificate's public key, as Chromium pins it."""
    key = subprocess.run(["openssl", "x509", "-pubkey", "-noout", "-in", str(certificate)],
                         check=True, capture_output=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=key,
                         check=True, capture_output=True).stdout
    return base64.b64encode(hashlib.sha256(der).digest()).decode()


def as_service_host(port, certificate):
    """Chromium flags that send the service host to the loopback `port` and
    accept its throw-away `certificate`."""
    return [f"--host-resolver-rules=MAP {SERVICE_HOST}:443 127.0.0.1:{port}",
            f"--ignore-certificate-errors-spki-list={spki_hash(certificate)}"]


def screenshot(link, port, certificate, path):
    """Opens `link` as the service host (see as_service_host) and saves a
    screenshot to `path`."""
    result = chromium("--window-size=1100,900", *as_service_host(port, certificate),
                      "--virtual-time-budget=5000", f"--screenshot={path}", link)
    if result.returncode != 0:
        raise SystemExit(f"chromium failed ({result.returncode}):\n{result.stderr}")


def install_playwright():
    """The Playwright client the browser tests drive Chromium with."""
    subprocess.run(["npm", "install", "--no-audit", "--no-fund", "--silent"],
                   cwd=BROWSER_TESTS, check=True)
