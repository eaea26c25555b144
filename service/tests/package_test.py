#!/usr/bin/env python3
"""scripts/package as an operator gets it: the package's fields, its files
and their modes, its conffiles, a clean lintian; its binary names the
version and the catalogue's list dates, and serves the pages from the
package's own tree; dpkg unpacks it into a throw-away root and tracks its
files and conffiles there. The maintainer scripts (the system user, the
state directory, purge) need a whole system to run in and are not run
here."""
import csv
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent / "support"))
from service import ROOT, RunningService  # noqa: E402

PACKAGE = "pc-check-service"
CONFFILES = ["/etc/pc-check/pc-check-service.env", "/etc/pc-check/requirements.json"]
# (path, mode): what an install needs, each with the mode it must have.
FILES = [
    ("./usr/bin/pc-check-service", "-rwxr-xr-x"),
    ("./lib/systemd/system/pc-check-service@.service", "-rw-r--r--"),
    ("./etc/pc-check/requirements.json", "-rw-r--r--"),
    # It may hold the PostgreSQL password.
    ("./etc/pc-check/pc-check-service.env", "-rw-------"),
    ("./usr/share/pc-check/report/report.html", "-rw-r--r--"),
    ("./usr/share/pc-check/report/requirements.json", "-rw-r--r--"),
    ("./usr/share/pc-check/hardware/sources.csv", "-rw-r--r--"),
    ("./usr/share/doc/pc-check-service/README.md", "-rw-r--r--"),
    ("./usr/share/doc/pc-check-service/copyright", "-rw-r--r--"),
    ("./usr/share/doc/pc-check-service/changelog.gz", "-rw-r--r--"),
    ("./usr/share/doc/pc-check-service/examples/pc-check.nginx.conf", "-rw-r--r--"),
    ("./usr/share/doc/pc-check-service/examples/pc-check-proxy.conf", "-rw-r--r--"),
    ("./usr/share/doc/pc-check-service/examples/pc-check.rules.yml", "-rw-r--r--"),
    ("./usr/share/doc/pc-check-service/examples/pc-check.dashboard.json", "-rw-r--r--"),
    ("./usr/share/man/man8/pc-check-service.8.gz", "-rw-r--r--"),
]


def run(*command, **options):
    return subprocess.run([*map(str, command)], capture_output=True, text=True, check=True,
                          timeout=600, **options).stdout


def catalogue_dates():
    with open(ROOT / "service/hardware/sources.csv", newline="") as sources:
        rows = csv.DictReader(line for line in sources if not line.startswith("#"))
        return ",".join(sorted({row["asOf"] for row in rows if row["asOf"]}))


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory()
        cls.root = Path(cls.directory.name)
        cls.deb = Path(run(ROOT / "scripts/package", "--out", cls.root, cwd=ROOT).strip())
        cls.fields = dict(re.findall(r"^ (\w[\w-]*): (.*)$", run("dpkg-deb", "-I", cls.deb),
                                     re.M))
        cls.listing = {line.split()[-1]: line.split()[:2]
                       for line in run("dpkg-deb", "-c", cls.deb).splitlines()}
        cls.tree = cls.root / "tree"
        run("dpkg-deb", "-x", cls.deb, cls.tree)

    @classmethod
    def tearDownClass(cls):
        cls.directory.cleanup()

    def test_fields(self):
        self.assertEqual(self.fields["Package"], PACKAGE)
        self.assertRegex(self.fields["Version"], r"^0~git\d{8}\.[0-9a-f]{12}(\+dirty)?$")
        self.assertEqual(self.deb.name,
                         f"{PACKAGE}_{self.fields['Version']}_{self.fields['Architecture']}.deb")
        depends = {part.split()[0] for part in self.fields["Depends"].split(", ")}
        self.assertLessEqual({"adduser", "libc6", "libsqlite3-0", "libpq5", "libssl3"}, depends)

    def test_files_modes_and_conffiles(self):
        for path, mode in FILES:
            with self.subTest(path):
                self.assertEqual(self.listing.get(path), [mode, "root/root"])
        self.assertEqual([path for path in self.listing if "/glossary/" in path], [],
                         "the translators' notes are not served")
        self.assertEqual(run("dpkg-deb", "-f", self.deb, "Package").strip(), PACKAGE)
        control = self.root / "control"
        run("dpkg-deb", "-e", self.deb, control)
        self.assertEqual((control / "conffiles").read_text().split(), CONFFILES)
        for script in ("postinst", "prerm", "postrm"):
            with self.subTest(script):
                self.assertTrue(os.access(control / script, os.X_OK))
                run("sh", "-n", control / script)

    def test_lintian_is_clean(self):
        result = subprocess.run(["lintian", "--pedantic", "--fail-on", "none", self.deb],
                                capture_output=True, text=True, timeout=600)
        tags = [line for line in result.stdout.splitlines() if re.match(r"^[EWIPX]: ", line)]
        self.assertEqual(tags, [])

    def test_the_binary_names_its_version_and_serves_the_packaged_tree(self):
        binary = self.tree / "usr/bin/pc-check-service"
        self.assertEqual(run(binary, "--version"),
                         f"pc-check-service {self.fields['Version']} (hardware catalogue lists of"
                         f" {catalogue_dates()})\n")
        service = RunningService(self.root / "scans.sqlite3", "--assets",
                                 self.tree / "usr/share/pc-check/report", "--hardware",
                                 self.tree / "usr/share/pc-check/hardware", "--requirements",
                                 self.tree / "etc/pc-check/requirements.json", executable=binary)
        try:
            for path in ("/pc-check/report/", "/zh/pc-check/report/", "/healthz"):
                with self.subTest(path):
                    self.assertEqual(service.request("GET", path)[0], 200)
        finally:
            service.stop()
        unit = self.root / "pc-check-service@8081.service"
        unit.write_text((self.tree / "lib/systemd/system/pc-check-service@.service").read_text()
                        .replace("/usr/bin/pc-check-service", str(binary)))
        result = subprocess.run(["systemd-analyze", "verify", unit], capture_output=True,
                                text=True)
        self.assertEqual((result.returncode, result.stderr), (0, ""))

    def test_dpkg_unpacks_it_into_a_throw_away_root_and_tracks_its_conffiles(self):
        target = self.root / "target"
        (target / "var/lib/dpkg/info").mkdir(parents=True)
        (target / "var/lib/dpkg/updates").mkdir()
        (target / "var/lib/dpkg/status").touch()
        # Unpacked only: no preinst to run, and configure would run the
        # postinst, which needs a system (adduser) in the root.
        run("dpkg", "--root", target, "--force-depends", "--unpack", self.deb)
        status = run("dpkg-query", "--admindir", target / "var/lib/dpkg", "-s", PACKAGE)
        self.assertIn("Status: install ok unpacked", status)
        # Conffiles wait beside their place until configure decides
        # between them and the operator's.
        for conffile in CONFFILES:
            self.assertIn(f"\n {conffile} newconffile\n", status)
        self.assertTrue((target / "usr/bin/pc-check-service").is_file())
        self.assertEqual((target / "etc/pc-check/requirements.json.dpkg-new").read_bytes(),
                         (ROOT / "service/report/requirements.json").read_bytes())
        shutil.rmtree(target)


if __name__ == "__main__":
    unittest.main()
