"""A throw-away CA and the certificates the tests serve: the service host's,
signed by the CA, and one for a host that nobody trusts."""
import subprocess
from pathlib import Path

SERVICE_HOST = "pc-check.tamvex.example"
UNTRUSTED_HOST = "untrusted.tamvex.example"


def make(pki):
    """Writes ca.pem/ca.key/ca.der, server.pem/server.key (SERVICE_HOST) and
    untrusted.pem/untrusted.key into `pki`; returns `pki`."""
    pki = Path(pki)
    pki.mkdir(parents=True, exist_ok=True)

    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=pki)

    def req(*extra):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-days", "30", *extra)
    req("-x509", "-keyout", "ca.key", "-out", "ca.pem", "-subj", "/CN=pc-check test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    req("-keyout", "server.key", "-out", "server.csr", "-subj", f"/CN={SERVICE_HOST}")
    (pki / "server.ext").write_text(
        f"subjectAltName=DNS:{SERVICE_HOST}\nbasicConstraints=CA:FALSE\n"
        "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "30", "-extfile", "server.ext")
    req("-x509", "-keyout", "untrusted.key", "-out", "untrusted.pem",
        "-subj", f"/CN={UNTRUSTED_HOST}", "-addext", f"subjectAltName=DNS:{UNTRUSTED_HOST}")
    openssl("x509", "-in", "ca.pem", "-outform", "der", "-out", "ca.der")
    return pki


def handshake(port, groups=None, tls13=True):
    """Runs `openssl s_client` against 127.0.0.1:`port` offering only
    `groups` (colon-separated); True when the handshake completed."""
    command = ["openssl", "s_client", "-connect", f"127.0.0.1:{port}",
               "-servername", SERVICE_HOST, "-tls1_3" if tls13 else "-tls1_2"]
    if groups:
        command += ["-groups", groups]
    result = subprocess.run(command, input=b"", capture_output=True, timeout=30)
    return result.returncode == 0 and b"Cipher is (NONE)" not in result.stdout
