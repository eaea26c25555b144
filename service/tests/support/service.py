"""dist/pc-check-service on a loopback port of its own choosing, and the
documents the tests upload."""
import base64
import http.client
import json
import os
import socket
import subprocess
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
# The build under test: CTest names it (the sanitizer build keeps its own).
SERVICE = Path(os.environ.get("PC_CHECK_SERVICE", ROOT / "dist/pc-check-service"))
UPLOAD = "/api/device-check/scans"


def upload_document(scan_id, cpu="Test CPU", **hardware):
    base = {"Platform": "Windows", "OS": "Microsoft Windows 11 Pro", "Arch": "64-bit",
            "CPU": cpu, "GPU": "Test GPU", "DirectX": "11.0+", "RamGB": 15.9375,
            "Disks": [{"Name": "C:", "FreeGB": 212.5}], "WindowsMajor": 10,
            "WindowsClient": True, "NativeX64": True, "Desktop": True}
    base.update(hardware)
    # Raw UTF-8, as the checker writes it.
    return json.dumps({"scanId": scan_id, "hardware": base}, separators=(",", ":"),
                      ensure_ascii=False).encode()


def new_id(n):
    return base64.urlsafe_b64encode(n.to_bytes(32, "big")).decode().rstrip("=")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class RunningService:
    """The service until stop(); `port` is where it listens. Its standard
    error goes to a file that log() reads, or to `stderr` (a descriptor)."""

    def __init__(self, database, *extra, executable=SERVICE, port=0, prefix=(), stderr=None):
        self.stderr = tempfile.TemporaryFile() if stderr is None else None
        self.process = subprocess.Popen([*prefix, str(executable), "--port", str(port),
                                         "--database", str(database), *map(str, extra)],
                                        stdout=subprocess.PIPE,
                                        stderr=self.stderr if stderr is None else stderr,
                                        text=True)
        line = self.process.stdout.readline().strip()
        if not line:
            self.process.wait()
            raise RuntimeError(f"the service did not start:\n{self.log() if self.stderr else ''}")
        self.port = int(line.rsplit(":", 1)[1])

    def log(self):
        """What the service wrote to standard error so far. Its log is
        written by a thread of its own, a moment after the answer: the file
        is read until it stops growing."""
        text = self._read_log()
        for _ in range(40):
            time.sleep(0.05)
            if (again := self._read_log()) == text:
                break
            text = again
        return text

    def _read_log(self):
        self.stderr.seek(0)
        return self.stderr.read().decode("utf-8", "replace")

    def request(self, method, path, body=None, headers=None, context=None):
        """One request on a new connection: (status, body, headers)."""
        if context:
            connection = http.client.HTTPSConnection("127.0.0.1", self.port, context=context,
                                                     timeout=30)
        else:
            connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        connection.request(method, path, body=body, headers=headers or {})
        response = connection.getresponse()
        result = response.status, response.read(), dict(response.getheaders())
        connection.close()
        return result

    def raw(self, data, context=None, seconds=10):
        """Sends raw bytes (over TLS with `context`) while reading what comes
        back, until the service closes or goes quiet: a refusal may come
        before the request is sent."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=seconds) as plain:
            connection = context.wrap_socket(plain) if context else plain
            with connection:
                if context:
                    # An SSL socket is not to be read and written from two
                    # threads: everything is sent first (a refusal waits in
                    # the socket buffer meanwhile).
                    try:
                        connection.sendall(data)
                    except OSError:
                        pass
                    return self._receive(connection)
                sender = threading.Thread(target=self._send, args=(connection, data),
                                          daemon=True)
                sender.start()
                received = self._receive(connection)
                sender.join(seconds)
                return received

    @staticmethod
    def _send(connection, data):
        try:
            connection.sendall(data)
            connection.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    @staticmethod
    def _receive(connection):
        received = b""
        try:
            while chunk := connection.recv(65536):
                received += chunk
        except (socket.timeout, OSError):
            pass
        return received

    def upload(self, body, content_type="application/json", context=None):
        return self.request("POST", UPLOAD, body, {"Content-Type": content_type}, context)

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.process.stdout.close()
        if self.stderr:
            self.stderr.close()


class SignedInCase:
    """A test case's own directory, with an --admin-tokens file that takes
    `TOKEN`, and services started on a database with it."""
    TOKEN = "vendor-token-7f3a-91c2e4b8d06a"

    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.root = Path(self.directory.name)
        self.tokens = self.root / "tokens"
        self.tokens.write_text(subprocess.run([SERVICE, "--hash-token"], input=self.TOKEN + "\n",
                                              text=True, capture_output=True, check=True).stdout)

    def tearDown(self):
        self.directory.cleanup()

    def start(self, database):
        return RunningService(database, "--admin-tokens", self.tokens)
