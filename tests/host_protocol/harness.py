"""Shared pieces of the host protocol cross tests: the test CLI, the stand-in host and
openssl s_server, each started on loopback and stopped by the test."""
import json
import os
import select
import subprocess
import tempfile
import time
import urllib.parse
import urllib.request

CLI = os.environ.get("HALVEX_CLI", "halvex_cli")
STANDIN = os.environ.get("STANDIN_HOST", "../standin_host/http/standin_host.py")
UNIQUE_ID = "0123456789ABCDEF"
UUID = "00112233-4455-6677-8899-aabbccddeeff"


def cli(*args, timeout=60, env=None):
    """Runs the CLI; returns (exit code, stdout, stderr)."""
    full_env = dict(os.environ)
    if env:
        full_env.update(env)
    p = subprocess.run([CLI, *map(str, args)], capture_output=True, text=True, timeout=timeout, env=full_env)
    return p.returncode, p.stdout.strip(), p.stderr


def read_line(proc, timeout, what):
    deadline = time.monotonic() + timeout
    buf = b""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([proc.stdout], [], [], 0.1)
        if ready:
            chunk = os.read(proc.stdout.fileno(), 4096)
            if not chunk:
                break
            buf += chunk
            if b"\n" in buf:
                return buf.decode()
    proc.kill()
    raise RuntimeError(f"{what} did not start: {buf!r} {proc.stderr.read() if proc.stderr else ''}")


_shared = {}


def shared_host_key():
    """One RSA key for the stand-in hosts of this test process: key generation is the slow part."""
    if "key" not in _shared:
        _shared["dir"] = tempfile.TemporaryDirectory(prefix="standin-key-")
        path = os.path.join(_shared["dir"].name, "host.key")
        subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                        "-out", path], check=True, capture_output=True)
        _shared["key"] = path
    return _shared["key"]


class StandinHost:
    """The stand-in host with the given command-line options."""

    def __init__(self, *options):
        self.dir = tempfile.TemporaryDirectory(prefix="standin-")
        self.log_path = os.path.join(self.dir.name, "requests.log")
        self.options = [str(o) for o in options]
        if not any(o.startswith("--host-key") for o in self.options):
            self.options += ["--host-key", shared_host_key()]

    def __enter__(self):
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", STANDIN, "--log", self.log_path, "--workdir", self.dir.name, *self.options],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        info = json.loads(read_line(self.proc, 30, "stand-in host"))
        address = self.options[self.options.index("--bind") + 1] if "--bind" in self.options else "127.0.0.1"
        self.http = f"{address}:{info['http_port']}"
        self.https = f"{address}:{info['https_port']}"
        self.silent = f"{address}:{info['silent_port']}"
        self.cert = info["cert"]
        return self

    def __exit__(self, *exc):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()
        self.dir.cleanup()

    def configure(self, **settings):
        """Resets the host and applies settings; list values repeat a setting."""
        query = [("reset", "1")]
        for key, value in settings.items():
            for v in value if isinstance(value, list) else [value]:
                query.append((key, str(v)))
        url = f"http://{self.http}/_standin?" + urllib.parse.urlencode(query)
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(url, timeout=10) as reply:
            assert reply.status == 204
        return self

    def requests(self):
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path) as f:
            return [json.loads(line) for line in f if line.strip()]

    def path(self, name):
        return os.path.join(self.dir.name, name)


class SServer:
    """openssl s_server answering every GET with its status page (not XML)."""

    def __init__(self, cert, key, *options):
        self.args = ["openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert, "-key", key, "-www", *options]

    def __enter__(self):
        self.proc = subprocess.Popen(self.args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 15
        buf = ""
        while time.monotonic() < deadline:
            buf += read_line(self.proc, 15, "s_server")
            for line in buf.splitlines():
                if line.startswith("ACCEPT "):
                    self.hostport = line.split()[1]
                    return self
        raise RuntimeError("s_server did not start: " + buf)

    def __exit__(self, *exc):
        self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()
        self.proc.stdin.close()


def make_identity(directory):
    code, out, err = cli("identity", directory)
    assert code == 0, out + err
    return directory


def der_of_pem(path):
    return subprocess.run(["openssl", "x509", "-in", path, "-outform", "der"], capture_output=True,
                          check=True).stdout


def query_keys(query):
    return [pair.split("=", 1)[0] for pair in query.split("&")] if query else []
