#!/usr/bin/env python3
"""scripts/release with a throw-away CA, a code-signing certificate under an
intermediate CA and a local RFC 3161 responder (openssl ts) on loopback:
the release signs, timestamps and verifies; a flipped byte fails; without
its signature the file is the reproducible build; a wrong password or a
missing key stops it with nothing written; the signed executable runs
under Wine."""
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
import wine  # noqa: E402
from fake_service import Service  # noqa: E402

ARGS = None
ROOT = Path(__file__).resolve().parent.parent
ORIGIN = "https://pc-check.tamvex.example"  # the default, so the signed file runs in the e2e set-up
PASSWORD = "correct horse battery staple"
SOFTHSM = "/usr/lib/softhsm/libsofthsm2.so"


def openssl(directory, *args, **kwargs):
    return subprocess.run(["openssl", *args], cwd=directory, check=True, capture_output=True,
                          **kwargs)


def make_signing_pki(pki):
    """root CA → intermediate CA → code-signing certificate, in signing.p12
    with the chain; a TSA certificate under the root."""
    pki.mkdir(parents=True)
    (pki / "ca.ext").write_text("basicConstraints=critical,CA:TRUE\n"
                                "keyUsage=critical,keyCertSign,cRLSign\n")
    (pki / "code.ext").write_text("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                  "extendedKeyUsage=codeSigning\n")
    (pki / "tsa.ext").write_text("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                 "extendedKeyUsage=critical,timeStamping\n")
    openssl(pki, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-keyout",
            "root.key", "-out", "root.pem", "-subj", "/CN=pc-check release test root",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")

    def issue(name, subject, issuer, extensions):
        openssl(pki, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key",
                "-out", f"{name}.csr", "-subj", subject)
        openssl(pki, "x509", "-req", "-in", f"{name}.csr", "-CA", f"{issuer}.pem", "-CAkey",
                f"{issuer}.key", "-CAcreateserial", "-days", "30", "-out", f"{name}.pem",
                "-extfile", extensions)
    issue("intermediate", "/CN=pc-check release test intermediate", "root", "ca.ext")
    issue("code", "/CN=TAM VEX test publisher", "intermediate", "code.ext")
    issue("tsa", "/CN=pc-check test timestamps", "root", "tsa.ext")
    (pki / "chain.pem").write_text((pki / "code.pem").read_text() +
                                   (pki / "intermediate.pem").read_text())
    (pki / "password").write_text(PASSWORD + "\n")
    openssl(pki, "pkcs12", "-export", "-inkey", "code.key", "-in", "chain.pem",
            "-out", "signing.p12", "-passout", "file:password")
    (pki / "ts.cnf").write_text(
        "[ tsa ]\ndefault_tsa = tsa_config\n[ tsa_config ]\n"
        f"serial = {pki}/tsaserial\nsigner_cert = {pki}/tsa.pem\nsigner_key = {pki}/tsa.key\n"
        "signer_digest = sha256\ndefault_policy = 1.2.3.4.1\ndigests = sha256, sha384, sha512\n"
        "accuracy = secs:1\ness_cert_id_alg = sha256\n")
    (pki / "tsaserial").write_text("01\n")


class TimestampResponder:
    """An RFC 3161 responder on loopback: each query answered by openssl ts."""

    def __init__(self, pki):
        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_POST(self):
                reply = self.reply(self.rfile.read(int(self.headers["Content-Length"])))
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def reply(self, query):
                with tempfile.TemporaryDirectory() as scratch:
                    (Path(scratch) / "query").write_bytes(query)
                    openssl(pki, "ts", "-reply", "-config", "ts.cnf", "-queryfile",
                            f"{scratch}/query", "-out", f"{scratch}/reply")
                    return (Path(scratch) / "reply").read_bytes()
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def release(out, *options, password=PASSWORD, **env):
    environment = dict(os.environ)
    environment.pop("PC_CHECK_SIGNING_PASSWORD_FILE", None)
    environment.update(env)
    if password is not None:
        environment["PC_CHECK_SIGNING_PASSWORD"] = password
    return subprocess.run([ROOT / "scripts/release", "--out", str(out), *map(str, options)],
                          capture_output=True, text=True, timeout=900, env=environment)


class Release(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = Path(tempfile.mkdtemp(prefix="pc-check-release-test-"))
        cls.pki = cls.root / "pki"
        make_signing_pki(cls.pki)
        cls.tsa = TimestampResponder(cls.pki)
        cls.out = cls.root / "release"
        cls.result = release(cls.out, "--origin", ORIGIN, "--pkcs12", cls.pki / "signing.p12",
                             "--timestamp", cls.tsa.url, "--ca", cls.pki / "root.pem",
                             "--tsa-ca", cls.pki / "root.pem")
        print(cls.result.stdout, cls.result.stderr)

    @classmethod
    def tearDownClass(cls):
        cls.tsa.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    def verify(self, path):
        return subprocess.run(["osslsigncode", "verify", "-in", str(path), "-CAfile",
                               str(self.pki / "root.pem"), "-TSA-CAfile",
                               str(self.pki / "root.pem")], capture_output=True, text=True)

    def test_signed_timestamped_and_verified(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        self.assertEqual(sorted(p.name for p in self.out.iterdir()),
                         ["RELEASE.txt", "SHA256SUMS", "pc-check.exe", "pc-check.unsigned.exe",
                          "verify.txt"])
        verified = self.verify(self.out / "pc-check.exe")
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        self.assertIn("Signature verification: ok", verified.stdout)
        self.assertIn("Timestamp Server Signature verification: ok", verified.stdout)
        self.assertIn("TAM VEX test publisher", verified.stdout)
        self.assertIn("pc-check release test intermediate", verified.stdout)  # the whole chain
        self.assertIn("Message digest algorithm  : SHA256", verified.stdout)
        checked = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=self.out,
                                 capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout)
        notes = (self.out / "RELEASE.txt").read_text()
        self.assertIn(f"pc-check.exe for {ORIGIN}", notes)
        self.assertRegex(notes, r"commit: [0-9a-f]{40}")
        self.assertIn("signer: /CN=TAM VEX test publisher", notes)

    def test_a_flipped_byte_fails_verification(self):
        damaged = self.root / "damaged.exe"
        data = bytearray((self.out / "pc-check.exe").read_bytes())
        data[len(data) // 3] ^= 0x01
        damaged.write_bytes(bytes(data))
        self.assertNotEqual(self.verify(damaged).returncode, 0)

    def test_without_its_signature_the_file_is_the_reproducible_build(self):
        stripped = self.root / "stripped.exe"
        subprocess.run(["osslsigncode", "remove-signature", "-in", str(self.out / "pc-check.exe"),
                        "-out", str(stripped)], check=True, capture_output=True)
        self.assertEqual(stripped.read_bytes(), (self.out / "pc-check.unsigned.exe").read_bytes())
        # The default origin: the same bytes as the tree's own build.
        self.assertEqual(stripped.read_bytes(), ARGS.exe.read_bytes())

    def test_bad_secrets_stop_the_release_and_write_nothing(self):
        p12 = self.pki / "signing.p12"
        cases = [
            ("wrong password", ["--pkcs12", p12], "wrong", "cannot be opened: wrong password"),
            ("no password", ["--pkcs12", p12], None, "no password or PIN"),
            ("missing key", ["--pkcs12", self.root / "nowhere.p12"], PASSWORD, "cannot be read"),
            ("no key at all", [], PASSWORD, "no signing key"),
            ("origin with a path", ["--pkcs12", p12], PASSWORD, "HTTPS origin without a path"),
        ]
        for name, options, password, message in cases:
            with self.subTest(name):
                out = self.root / f"failed-{name.replace(' ', '-')}"
                origin = ORIGIN + "/app" if "path" in name else ORIGIN
                result = release(out, "--origin", origin, *options, password=password)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertFalse(out.exists())
                self.assertNotIn(PASSWORD, result.stdout + result.stderr)

    def test_a_key_kept_in_a_token_signs_too(self):
        # SoftHSM stands in for the vendor's hardware token.
        hsm = self.root / "hsm"
        (hsm / "tokens").mkdir(parents=True)
        (hsm / "softhsm2.conf").write_text(f"directories.tokendir = {hsm}/tokens\n"
                                           "objectstore.backend = file\nlog.level = ERROR\n")
        env = dict(os.environ, SOFTHSM2_CONF=str(hsm / "softhsm2.conf"))
        def softhsm(*args):
            subprocess.run(["softhsm2-util", *args], check=True, capture_output=True, env=env)
        softhsm("--init-token", "--free", "--label", "release", "--pin", "2468", "--so-pin", "1357")
        openssl(self.pki, "pkcs8", "-topk8", "-nocrypt", "-in", "code.key", "-out", hsm / "code.p8")
        softhsm("--import", str(hsm / "code.p8"), "--token", "release", "--label", "code",
                "--id", "01", "--pin", "2468")
        (hsm / "pin").write_text("2468\n")
        out = self.root / "token-release"
        result = release(out, "--origin", ORIGIN, "--pkcs11-module", SOFTHSM,
                         "--key", "pkcs11:token=release;object=code;type=private",
                         "--certs", self.pki / "chain.pem", "--ca", self.pki / "root.pem",
                         password=None, SOFTHSM2_CONF=env["SOFTHSM2_CONF"],
                         PC_CHECK_SIGNING_PASSWORD_FILE=str(hsm / "pin"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.verify(out / "pc-check.exe").returncode, 0)
        self.assertEqual((out / "pc-check.unsigned.exe").read_bytes(),
                         (self.out / "pc-check.unsigned.exe").read_bytes())

    def test_the_signed_executable_runs_under_wine(self):
        signed = self.out / "pc-check.exe"
        state = ARGS.state
        inventory = self.root / "inventory.json"
        inventory.write_text(json.dumps({"OS": "Windows 11", "CPU": "Signed CPU"}))
        self.assertEqual(wine.run_wine(state, ["wine", signed, "--self-test"], check=False,
                                       DISPLAY=None, STANDIN_OUTPUT=wine.windows_path(inventory)
                                       ).returncode, 0)
        service = Service(state / "pki")
        wine.browser_log(state).unlink(missing_ok=True)
        try:
            result = wine.run_wine(state, ["wine", signed], check=False, DISPLAY=None,
                                   HTTPS_PROXY=service.proxy_url(),
                                   STANDIN_OUTPUT=wine.windows_path(inventory))
            self.assertEqual(result.returncode, 0)
            self.assertEqual(len(service.records("/api/device-check/scans")), 1)
            self.assertEqual(len(wine.browser_links(state)), 1)
        finally:
            service.stop()


if __name__ == "__main__":
    ARGS, rest = wine.parse_args_known(sys.argv[1:])
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
