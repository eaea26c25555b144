"""The reference nginx site from deploy/, as deploy/README.md installs it,
pointed at this test's ports and files and run by the test on loopback."""
import http.client
import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import time
from pathlib import Path

from pki import SERVICE_HOST
from service import ROOT, free_port

DEPLOY = ROOT / "deploy"


def render(root, port, backends, certificate, key):
    """The site with its paths and ports replaced, inside a main
    configuration of the test's own. The first backend takes the site's
    127.0.0.1:8081; each further one is the commented server line, enabled
    as deploy/README.md says for PostgreSQL."""
    site = (DEPLOY / "pc-check.nginx.conf").read_text()
    site = site.replace("listen 443 ssl http2;", f"listen 127.0.0.1:{port} ssl http2;")
    site = site.replace("    listen [::]:443 ssl http2;\n", "")
    site = site.replace("/etc/ssl/pc-check/fullchain.pem", str(certificate))
    site = site.replace("/etc/ssl/pc-check/privkey.pem", str(key))
    site = site.replace("/etc/nginx/pc-check-proxy.conf", str(DEPLOY / "pc-check-proxy.conf"))
    site = site.replace("127.0.0.1:8081", f"127.0.0.1:{backends[0]}")
    extra = "".join(f"    server 127.0.0.1:{b} max_fails=3 fail_timeout=10s;\n"
                    for b in backends[1:])
    site = site.replace("    # server 127.0.0.1:8082 max_fails=3 fail_timeout=10s;\n", extra)
    (root / "site.conf").write_text(site)
    user = "user root root;\n" if os.geteuid() == 0 else ""
    temporaries = "".join(f"{kind}_temp_path {root}/{kind};\n"
                          for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    (root / "nginx.conf").write_text(
        f"{user}daemon off;\npid {root}/nginx.pid;\nerror_log {root}/error.log;\n"
        f"events {{}}\nhttp {{\naccess_log {root}/access.log;\n{temporaries}"
        f"include {root}/site.conf;\n}}\n")
    return root / "nginx.conf"


def wait_for_port(port):
    """Returns once something accepts on 127.0.0.1:`port`, or after 10 s."""
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.1)


class Nginx:
    """nginx serving the site over TLS on a free loopback port, in front of
    the service instances listening on `backends`."""

    def __init__(self, backends, pki):
        self.root = Path(tempfile.mkdtemp(prefix="pc-check-nginx-"))
        self.port = free_port()
        config = render(self.root, self.port, backends, pki / "server.pem", pki / "server.key")
        self.process = subprocess.Popen(["nginx", "-c", str(config), "-p", str(self.root)],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_port(self.port)
        self.context = ssl.create_default_context(cafile=str(pki / "ca.pem"))

    def request(self, method, path, body=None, headers=None):
        """One request as a browser sends it to the service host, on a new
        connection: (status, body, headers)."""
        connection = http.client.HTTPSConnection(SERVICE_HOST, self.port, context=self.context,
                                                 timeout=30)
        # The certificate names the service host; the socket goes to loopback.
        connection.sock = self.context.wrap_socket(
            socket.create_connection(("127.0.0.1", self.port)), server_hostname=SERVICE_HOST)
        connection.request(method, path, body=body, headers=headers or {})
        response = connection.getresponse()
        result = response.status, response.read(), dict(response.getheaders())
        connection.close()
        return result

    def stop(self):
        self.process.terminate()
        self.process.wait()
        shutil.rmtree(self.root, ignore_errors=True)
