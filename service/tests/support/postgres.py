"""A PostgreSQL server of the tests' own on a loopback port, in a temporary
directory; as an unprivileged user when the tests run as root (the server
refuses root)."""
import glob
import os
import shutil
import signal
import subprocess
import tempfile
from pathlib import Path

from service import free_port


class Postgres:
    def __init__(self):
        self.bin = Path(sorted(glob.glob("/usr/lib/postgresql/*/bin"))[-1])
        self.root = Path(tempfile.mkdtemp(prefix="pc-check-postgres-"))
        self.data = self.root / "data"
        self.port = free_port()
        self.prefix = []
        if os.geteuid() == 0:
            self.prefix = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
            shutil.chown(self.root, "nobody", "nogroup")
        self.root.chmod(0o755)
        self.run("initdb", "-D", str(self.data), "-U", "postgres", "--auth=trust",
                 "--no-sync")
        self.run("pg_ctl", "-D", str(self.data), "-l", str(self.root / "server.log"), "-w",
                 "-o", f"-p {self.port} -k {self.root} -c listen_addresses=127.0.0.1 "
                       "-c max_connections=200", "start")
        self.databases = 0

    def run(self, program, *args, input=None):
        """Runs one of PostgreSQL's programs as the cluster's user; `input`
        (bytes) on its standard input, for files that user may not read."""
        subprocess.run([*self.prefix, str(self.bin / program), *args], check=True,
                       capture_output=True, cwd=self.root, input=input)

    def uri(self, database="postgres"):
        return f"postgresql://postgres@127.0.0.1:{self.port}/{database}"

    def fresh_database(self):
        """The URI of a new, empty database."""
        self.databases += 1
        name = f"scans{self.databases}"
        self.run("createdb", "-h", "127.0.0.1", "-p", str(self.port), "-U", "postgres", name)
        return self.uri(name)

    def restart(self):
        # The log file again: otherwise the server would hold our pipe open.
        self.run("pg_ctl", "-D", str(self.data), "-l", str(self.root / "server.log"), "-w",
                 "-m", "fast", "restart")

    def processes(self):
        """The server's processes: the postmaster and its children."""
        postmaster = int((self.data / "postmaster.pid").read_text().split()[0])
        children = subprocess.run(["pgrep", "-P", str(postmaster)], capture_output=True,
                                  text=True).stdout.split()
        return [postmaster, *map(int, children)]

    def freeze(self):
        """Pauses every process of the server, as a paused host or a cut
        network would: connections stay open and nothing answers."""
        for pid in self.processes():
            os.kill(pid, signal.SIGSTOP)

    def thaw(self):
        for pid in self.processes():
            os.kill(pid, signal.SIGCONT)

    def halt(self):
        """Stops the server, keeping its data for start()."""
        self.run("pg_ctl", "-D", str(self.data), "-w", "-m", "immediate", "stop")

    def start(self):
        self.run("pg_ctl", "-D", str(self.data), "-l", str(self.root / "server.log"), "-w",
                 "-o", f"-p {self.port} -k {self.root} -c listen_addresses=127.0.0.1 "
                       "-c max_connections=200", "start")

    def stop(self):
        subprocess.run([*self.prefix, str(self.bin / "pg_ctl"), "-D", str(self.data), "-w",
                        "-m", "immediate", "stop"], capture_output=True, cwd=self.root)
        shutil.rmtree(self.root, ignore_errors=True)


def start_postgres_and_pki():
    """A test module's PostgreSQL server and its throw-away CA with the
    service host's certificate, started once."""
    import pki

    keys = tempfile.TemporaryDirectory()
    pki.make(keys.name)
    return Postgres(), keys


def stop_postgres_and_pki(postgres, keys):
    postgres.stop()
    keys.cleanup()
