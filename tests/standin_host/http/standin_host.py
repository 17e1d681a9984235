#!/usr/bin/python3
"""A stand-in streaming host for the HTTP(S) control protocol, for tests on loopback only.

Serves "/serverinfo", "/applist", "/launch", "/resume", "/cancel", "/unpair" and the five "/pair"
exchanges over HTTP and HTTPS (a self-signed host certificate, or --host-cert's with its issuers;
client certificate demanded), plus a
port that accepts connections and never answers. Prints one JSON line with its ports and the path
of its certificate, then logs every request as one JSON line to --log. Launch and resume replies
carry --session-url; with --stream-host, each launch or resume instead starts that stream host
(tests/standin_host, with the query's rikey and rikeyid and every --stream-host-arg) and replies
with the session URL it prints. A GET of "/_standin" on the
HTTP port changes the settings at run time (same names as the options; "reset" clears the
forced replies, the pairing state and the log), so one host can serve a table of cases.

With --pin-from-control the host pairs as a real one does: the first "/pair" exchange waits until
the PIN is entered (GET "/_standin?enter_pin=NNNN"), the client asks to "/unpair", or 85 s pass.
"/_standin?stream_command=LINE" hands one command line to the running stream host and answers its
reply. --http-port/--https-port fix the ports (a restart with another --host-key keeps the address),
--open-after holds the HTTP port closed (connections refused) for that many seconds, and
--refuse-resume-once answers the first "/resume" with a refusal.
"""
import argparse
import datetime
import hashlib
import http.server
import io
import json
import os
import socket
import select
import socketserver
import struct
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.x509.oid import NameOID

FAILURES = {
    "none", "bad-signature", "short-secret", "short-response", "no-cert", "no-cert-marked",
    "not-self-signed", "unpaired-phase1", "unpaired-phase4", "unpaired-phase5", "garbage-phase2",
    "reset-phase1", "cut-phase1", "cut-header-phase1", "cut-tls",
}


def make_cert(key, name, signer_key=None, issuer=None, days=3650, not_before=None):
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)])
    start = not_before or (datetime.datetime.utcnow() - datetime.timedelta(days=1))
    builder = (x509.CertificateBuilder()
               .subject_name(subject)
               .issuer_name(issuer or subject)
               .public_key(key.public_key())
               .serial_number(x509.random_serial_number())
               .not_valid_before(start)
               .not_valid_after(start + datetime.timedelta(days=days)))
    return builder.sign(signer_key or key, hashes.SHA256())


def aes_ecb(key, data, encrypt):
    cipher = Cipher(algorithms.AES(key), modes.ECB())
    op = cipher.encryptor() if encrypt else cipher.decryptor()
    whole = len(data) - len(data) % 16
    return op.update(data[:whole]) + op.finalize()


class Host:
    def __init__(self, args):
        self.args = args
        self.pin = args.pin.encode("ascii")
        self.version = args.version
        self.use_sha256 = int(args.version.split(".")[0]) >= 7
        if args.host_key:
            with open(args.host_key, "rb") as f:
                self.key = serialization.load_pem_private_key(f.read(), password=None)
        else:
            self.key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        if args.host_cert:
            # The certificate as the host keeps it: its own first, any issuers after it, all sent.
            with open(args.host_cert, "rb") as f:
                self.cert_text = f.read()
            self.cert = x509.load_pem_x509_certificate(self.cert_text)
        else:
            self.cert = make_cert(self.key, "standin-host")
            self.cert_text = self.cert.public_bytes(serialization.Encoding.PEM)
        self.foreign_cert = None
        self.defaults = {k: getattr(args, k) for k in ("kind", "failure", "content_type", "current_game")}
        self.default_forced = (dict(args.status), dict(args.redirect), dict(args.replies))
        self.lock = threading.Lock()
        self.pairing = {}
        self.paired_certs = []  # PEM of the client certificates that completed pairing
        self.log_lock = threading.Lock()
        self.ssl_ctx = None
        self.stream_host = None  # a StreamHostRunner with --stream-host
        # Server-side PIN entry (--pin-from-control): the PIN entered for the waiting exchange, and
        # the unique ids whose waiting exchange was abandoned with "/unpair".
        self.pin_entry = threading.Condition()
        self.entered_pin = None
        self.abandoned = set()
        self.refuse_resume = args.refuse_resume_once

    @property
    def phase1_cert(self):
        """The certificate sent in the first exchange."""
        if self.args.failure != "not-self-signed":
            return self.cert
        if self.foreign_cert is None:
            # The host's own key, but signed by somebody else: its signature is not its own.
            other = rsa.generate_private_key(public_exponent=65537, key_size=2048)
            self.foreign_cert = make_cert(self.key, "standin-host", signer_key=other)
        return self.foreign_cert

    @property
    def phase1_cert_text(self):
        if self.args.failure == "not-self-signed":
            return self.phase1_cert.public_bytes(serialization.Encoding.PEM)
        return self.cert_text

    def configure(self, q):
        """Applies a control request: any of the command-line settings, by name."""
        a = self.args
        with self.lock:
            if "reset" in q:
                for k, v in self.defaults.items():
                    setattr(a, k, v)
                a.status, a.redirect, a.replies = (dict(d) for d in self.default_forced)
                self.pin = a.pin.encode("ascii")
                self.version = a.version
                self.use_sha256 = int(a.version.split(".")[0]) >= 7
                self.pairing.clear()
                if a.log and os.path.exists(a.log):
                    os.remove(a.log)
            if "pin" in q:
                self.pin = q["pin"][0].encode("ascii")
            if "refuse_resume_once" in q:
                self.refuse_resume = q["refuse_resume_once"][0] == "1"
            if "pin_from_control" in q:
                a.pin_from_control = q["pin_from_control"][0] == "1"
            if "version" in q:
                self.version = q["version"][0]
                self.use_sha256 = int(self.version.split(".")[0]) >= 7
            for key in ("kind", "failure", "content_type"):
                if key in q:
                    setattr(a, key, q[key][0])
            if "current_game" in q:
                a.current_game = int(q["current_game"][0])
            a.status.update(pairs(q.get("status")))
            a.redirect.update(pairs(q.get("redirect")))
            for path, file in pairs(q.get("reply")).items():
                with open(file, "rb") as f:
                    a.replies[path] = f.read()

    def enter_pin(self, pin):
        with self.pin_entry:
            self.entered_pin = pin.encode("ascii")
            self.pin_entry.notify_all()

    def wait_for_pin(self, uid, limit=85.0):
        """The PIN entered for this exchange; None when it was abandoned or nobody entered one."""
        deadline = time.monotonic() + limit
        with self.pin_entry:
            self.abandoned.discard(uid)
            while self.entered_pin is None and uid not in self.abandoned:
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.pin_entry.wait(left)
            if uid in self.abandoned:
                self.abandoned.discard(uid)
                return None
            pin, self.entered_pin = self.entered_pin, None
            return pin

    def abandon_pairing(self, uid):
        with self.pin_entry:
            self.abandoned.add(uid)
            self.pin_entry.notify_all()

    def digest(self, data):
        return hashlib.sha256(data).digest() if self.use_sha256 else hashlib.sha1(data).digest()

    def log(self, record):
        if not self.args.log:
            return
        with self.log_lock, open(self.args.log, "a") as f:
            f.write(json.dumps(record) + "\n")

    def trust(self, pem):
        self.ssl_ctx.load_verify_locations(cadata=pem.decode("ascii"))


class StreamHostRunner:
    """The stream host of the current session: one at a time, replaced by every launch or resume."""

    def __init__(self, binary, extra_args, host, start_limit):
        self.binary = binary
        self.start_limit = start_limit
        self.extra_args = list(extra_args)
        self.host = host
        self.proc = None
        self.lock = threading.Lock()

    def start(self, rikey, rikeyid):
        """Starts a stream host for the session's key; answers its start line, or None."""
        with self.lock:
            self._stop()
            cmd = [self.binary, "--rikey", rikey, "--rikeyid", rikeyid, *self.extra_args]
            self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=subprocess.DEVNULL)
            try:
                # A sanitized stream host on a loaded machine may take seconds to start, so the
                # default is long; a client that waits for the launch gives it a limit of its own.
                info = json.loads(self._read_line(self.start_limit))
            except ValueError:
                info = None
            self.host.log({"stream_host": info, "command": cmd[1:]})
            return info

    def command(self, line):
        """Hands one command line to the running stream host; answers its reply line, or None."""
        with self.lock:
            if self.proc is None:
                return None
            try:
                self.proc.stdin.write(line.encode() + b"\n")
                self.proc.stdin.flush()
            except OSError:
                return None
            return self._read_line() or None

    def _read_line(self, limit=5):
        """The stream host's next output line; "" when none comes within the limit (by default 5 s,
        well inside the 10 s a client gives a request)."""
        line = b""
        deadline = time.monotonic() + limit
        while b"\n" not in line and time.monotonic() < deadline:
            ready, _, _ = select.select([self.proc.stdout], [], [], 0.1)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 4096)
                if not chunk:
                    break
                line += chunk
        return line.decode(errors="replace").split("\n", 1)[0]

    def _stop(self):
        if self.proc is None:
            return
        # The stream host ends when its standard input closes.
        try:
            self.proc.stdin.close()
            self.proc.wait(timeout=5)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.proc = None

    def stop(self):
        with self.lock:
            self._stop()


def xml(inner="", status=200, message=None):
    attrs = f'status_code="{status}"'
    if message is not None:
        attrs += f' status_message="{message}"'
    return f'<?xml version="1.0" encoding="utf-8"?>\n<root {attrs}>{inner}</root>'


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "StandinHost/1.0"

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        host: Host = self.server.host
        parsed = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(parsed.query, keep_blank_values=True)
        q = {k: v[0] for k, v in query.items()}
        if parsed.path == "/_standin" and self.server.scheme == "http":
            if "stream_command" in query:
                reply = host.stream_host.command(query["stream_command"][0]) if host.stream_host else None
                data = (reply or "").encode()
                self.send_response(200 if reply else 503)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)
                return
            if "enter_pin" in query:
                host.log({"control": "enter_pin", "pin": query["enter_pin"][0]})
                host.enter_pin(query["enter_pin"][0])
            host.configure(query)
            self.send_response(204)
            self.end_headers()
            return
        peer = None
        if self.server.scheme == "https":
            peer = self.connection.getpeercert(binary_form=True)
        host.log({
            "scheme": self.server.scheme,
            "request_line": self.requestline,
            "path": parsed.path,
            "query": parsed.query,
            "client_cert": peer is not None,
            "client_cert_sha256": hashlib.sha256(peer).hexdigest() if peer else None,
        })
        forced = host.args.status.get(parsed.path)
        if forced:
            self.send_error(int(forced))
            return
        target = host.args.redirect.get(parsed.path)
        if target:
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if parsed.path == "/pair" and host.args.failure == "reset-phase1" and q.get("phrase") == "getservercert":
            # The first exchange is cut with a reset, as by a host whose streaming software restarts.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
            self.wfile = io.BytesIO()
            self.close_connection = True
            return
        if parsed.path == "/pair" and host.args.failure in ("cut-phase1", "cut-header-phase1") and \
                q.get("phrase") == "getservercert":
            # The first exchange's reply ends early: inside its body, or inside its header.
            if host.args.failure == "cut-phase1":
                self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nContent-Length: 400\r\n\r\n<?xml")
            else:
                self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Ty")
            self.wfile.flush()
            self.connection.close()
            self.wfile = io.BytesIO()
            self.close_connection = True
            return
        body = host.args.replies.get(parsed.path)
        if body is None:
            handler = {
                "/serverinfo": self.serverinfo,
                "/applist": self.applist,
                "/launch": self.launch,
                "/resume": self.resume,
                "/cancel": lambda q: xml("<cancel>1</cancel>"),
                "/unpair": self.unpair,
                "/pair": self.pair,
            }.get(parsed.path)
            if handler is None:
                self.send_error(404)
                return
            body = handler(q)
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(200)
        self.send_header("Content-Type", host.args.content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    # ---- plain replies -------------------------------------------------------------------
    def serverinfo(self, q):
        host: Host = self.server.host
        a = host.args
        paired = 1 if self.server.scheme == "https" else 0
        extra = ""
        if a.kind == "apollo":
            extra += "<Permission>4294967295</Permission><currentgameuuid></currentgameuuid>"
        elif a.kind == "foundation":
            extra += "<SunshineVersion>2025.1</SunshineVersion><appListEtag>abc</appListEtag>"
        state = "SUNSHINE_SERVER_BUSY" if a.current_game else "SUNSHINE_SERVER_FREE"
        if a.kind == "gfe":
            state = "Mjolnir_SERVER_FREE"
        return xml(
            f"<hostname>standin</hostname><appversion>{host.version}</appversion>"
            f"<GfeVersion>3.23.0.74</GfeVersion><uniqueid>0123456789ABCDEF0123456789ABCDEF</uniqueid>"
            f"<HttpsPort>{self.server.https_port}</HttpsPort><ExternalPort>{self.server.http_port}</ExternalPort>"
            f"<MaxLumaPixelsHEVC>1869449984</MaxLumaPixelsHEVC><mac>00:11:22:AA:bb:Cc</mac>"
            f"<LocalIP>{a.bind}</LocalIP><ServerCodecModeSupport>65793</ServerCodecModeSupport>"
            f"<PairStatus>{paired}</PairStatus><currentgame>{a.current_game}</currentgame>"
            f"<state>{state}</state>{extra}")

    def applist(self, q):
        return xml('<App><AppTitle>Desktop</AppTitle><ID>1</ID><IsHdrSupported>1</IsHdrSupported></App>'
                   '<App><AppTitle>Steam Big Picture</AppTitle><ID>2</ID></App>')

    def session_url(self, q):
        """The session the launch or resume starts; None when its stream host did not start."""
        host: Host = self.server.host
        if host.stream_host is None:
            return host.args.session_url
        info = host.stream_host.start(q.get("rikey", ""), q.get("rikeyid", ""))
        return info.get("session_url") if info else None

    def launch(self, q):
        url = self.session_url(q)
        if url is None:
            return xml(status=503, message="the stream host did not start")
        return xml(f"<sessionUrl0>{url}</sessionUrl0><gamesession>1</gamesession>")

    def resume(self, q):
        host: Host = self.server.host
        with host.lock:
            refuse, host.refuse_resume = host.refuse_resume, False
        if refuse:
            return xml("<resume>0</resume>")
        url = self.session_url(q)
        if url is None:
            return xml("<resume>0</resume>", status=503, message="the stream host did not start")
        return xml(f"<sessionUrl0>{url}</sessionUrl0><resume>1</resume>")

    def unpair(self, q):
        host: Host = self.server.host
        with host.lock:
            host.pairing.pop(q.get("uniqueid"), None)
        host.abandon_pairing(q.get("uniqueid", ""))
        return xml()

    # ---- pairing -------------------------------------------------------------------------
    def pair(self, q):
        host: Host = self.server.host
        fail = host.args.failure
        uid = q.get("uniqueid", "")
        pin = host.pin
        if host.args.pin_from_control and q.get("phrase") == "getservercert":
            pin = host.wait_for_pin(uid)
            if pin is None:
                return xml("<paired>0</paired>")
        with host.lock:
            st = host.pairing.setdefault(uid, {})
            if self.server.scheme == "https" and q.get("phrase") == "pairchallenge":
                ok = fail != "unpaired-phase5"
                return xml(f"<paired>{1 if ok else 0}</paired>")
            if q.get("phrase") == "getservercert":
                salt = bytes.fromhex(q["salt"])
                st.clear()
                st["client_cert_pem"] = bytes.fromhex(q["clientcert"])
                st["key"] = host.digest(salt + pin)[:16]
                if fail == "unpaired-phase1":
                    return xml("<paired>0</paired>")
                if fail == "no-cert":
                    return xml("<paired>1</paired>")
                if fail == "no-cert-marked":
                    return xml("<paired>1</paired><!-- plaincert withheld -->")
                pem = host.phase1_cert_text
                return xml(f"<paired>1</paired><plaincert>{pem.hex().upper()}</plaincert>")
            if "key" not in st:
                return xml("<paired>0</paired>")
            key = st["key"]
            if "clientchallenge" in q:
                challenge = aes_ecb(key, bytes.fromhex(q["clientchallenge"]), False)
                st["server_secret"] = os.urandom(16)
                st["server_challenge"] = os.urandom(16)
                sig = host.phase1_cert.signature
                response_hash = host.digest(challenge + sig + st["server_secret"])
                plain = response_hash + st["server_challenge"]
                plain += b"\0" * (-len(plain) % 16)
                if fail == "short-response":
                    plain = plain[:32]
                enc = aes_ecb(key, plain, True)
                if fail == "garbage-phase2":
                    enc = os.urandom(len(enc))
                return xml(f"<paired>1</paired><challengeresponse>{enc.hex().upper()}</challengeresponse>")
            if "serverchallengeresp" in q:
                st["client_hash"] = aes_ecb(key, bytes.fromhex(q["serverchallengeresp"]), False)
                secret = st["server_secret"]
                signature = host.key.sign(secret, padding.PKCS1v15(), hashes.SHA256())
                if fail == "bad-signature":
                    signature = bytes([signature[0] ^ 0xFF]) + signature[1:]
                blob = secret + signature
                if fail == "short-secret":
                    blob = secret[:10]
                return xml(f"<paired>1</paired><pairingsecret>{blob.hex().upper()}</pairingsecret>")
            if "clientpairingsecret" in q:
                blob = bytes.fromhex(q["clientpairingsecret"])
                client_secret, client_sig = blob[:16], blob[16:]
                cert = x509.load_pem_x509_certificate(st["client_cert_pem"])
                try:
                    cert.public_key().verify(client_sig, client_secret, padding.PKCS1v15(), hashes.SHA256())
                    sig_ok = True
                except Exception:
                    sig_ok = False
                expected = host.digest(st["server_challenge"] + cert.signature + client_secret)
                got = st["client_hash"]
                hash_ok = got == expected[:len(got)] and len(got) >= 16
                ok = sig_ok and hash_ok and fail != "unpaired-phase4"
                if ok:
                    host.paired_certs.append(st["client_cert_pem"])
                    host.trust(st["client_cert_pem"])
                return xml(f"<paired>{1 if ok else 0}</paired>")
            return xml("<paired>0</paired>")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class TlsServer(Server):
    def get_request(self):
        sock, addr = self.socket.accept()
        if self.host.args.failure == "cut-tls":
            # Closed in the handshake, as by a host whose streaming software restarts.
            self.host.log({"scheme": "https", "tls_error": "cut"})
            sock.close()
            raise OSError("cut")
        sock.settimeout(10)
        try:
            return self.ctx.wrap_socket(sock, server_side=True), addr
        except (ssl.SSLError, OSError) as e:
            self.host.log({"scheme": "https", "tls_error": str(e)})
            sock.close()
            raise


def silent_server(stop, address):
    """Accepts connections and never answers."""
    s = socket.socket()
    s.bind((address, 0))
    s.listen(16)
    held = []

    def run():
        s.settimeout(0.2)
        while not stop.is_set():
            try:
                c, _ = s.accept()
                held.append(c)
            except socket.timeout:
                pass
    threading.Thread(target=run, daemon=True).start()
    return s.getsockname()[1]


def pairs(values):
    out = {}
    for v in values or []:
        k, _, val = v.partition("=")
        out[k] = val
    return out


def loopback_address(text):
    """An IPv4 address of 127.0.0.0/8: this host serves tests on loopback only."""
    try:
        packed = socket.inet_aton(text)
    except OSError:
        packed = b""
    if len(packed) != 4 or packed[0] != 127 or text.count(".") != 3:
        raise argparse.ArgumentTypeError(f"not a loopback address (127.0.0.0/8): {text}")
    return text


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bind", type=loopback_address, default="127.0.0.1",
                   help="the loopback address to serve on (127.0.0.0/8)")
    p.add_argument("--pin", default="1234")
    p.add_argument("--version", default="7.1.431.-1")
    p.add_argument("--kind", default="sunshine", choices=["sunshine", "apollo", "foundation", "gfe"])
    p.add_argument("--failure", default="none", choices=sorted(FAILURES))
    p.add_argument("--status", action="append", help="PATH=CODE: answer PATH with that HTTP status")
    p.add_argument("--reply", action="append", help="PATH=FILE: answer PATH with the file's bytes")
    p.add_argument("--redirect", action="append", help="PATH=URL: answer PATH with a redirect to URL")
    p.add_argument("--trust-client", action="append", default=[], help="PEM file of an already paired client")
    p.add_argument("--content-type", default="application/xml")
    p.add_argument("--current-game", type=int, default=0)
    p.add_argument("--min-tls", default="1.2", choices=["1.2", "1.3"])
    p.add_argument("--host-key", help="PEM file of the host's RSA key (default: a new one)")
    p.add_argument("--host-cert", help="PEM file of the host's certificate for that key, its issuers after it "
                   "(default: a self-signed one)")
    p.add_argument("--session-url", default="rtsp://127.0.0.1:48010",
                   help="the session URL of launch and resume replies")
    p.add_argument("--stream-host", help="stream host binary started by each launch or resume")
    p.add_argument("--stream-host-arg", action="append", default=[],
                   help="an argument for the stream host (write --stream-host-arg=--flag)")
    p.add_argument("--stream-host-start-limit", type=float, default=60,
                   help="seconds a launch waits for the stream host's start line")
    p.add_argument("--pin-from-control", action="store_true",
                   help="the first pairing exchange waits for GET /_standin?enter_pin=NNNN")
    p.add_argument("--http-port", type=int, default=0)
    p.add_argument("--https-port", type=int, default=0)
    p.add_argument("--open-after", type=float, default=0,
                   help="seconds during which the HTTP port refuses connections")
    p.add_argument("--refuse-resume-once", action="store_true")
    p.add_argument("--log")
    p.add_argument("--workdir", default=None)
    args = p.parse_args()
    args.status = pairs(args.status)
    args.redirect = pairs(args.redirect)
    replies = {}
    for path, file in pairs(args.reply).items():
        with open(file, "rb") as f:
            replies[path] = f.read()
    args.replies = replies

    host = Host(args)
    host.stream_host = StreamHostRunner(args.stream_host, args.stream_host_arg, host,
                                         args.stream_host_start_limit) if args.stream_host else None
    workdir = args.workdir or tempfile.mkdtemp(prefix="standin-host-")
    cert_path = os.path.join(workdir, "host.crt")
    key_path = os.path.join(workdir, "host.key")
    with open(cert_path, "wb") as f:
        f.write(host.cert_text)
    with open(key_path, "wb") as f:
        f.write(host.key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                       serialization.NoEncryption()))

    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_3 if args.min_tls == "1.3" else ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(cert_path, key_path)
    ctx.verify_mode = ssl.CERT_REQUIRED
    # A paired client's self-signed certificate is trusted as it is, without a chain.
    ctx.verify_flags |= ssl.VERIFY_X509_PARTIAL_CHAIN
    host.ssl_ctx = ctx
    for pem_file in args.trust_client:
        with open(pem_file, "rb") as f:
            host.trust(f.read())

    # Bound at once so the port is known, listening only after --open-after: until then a connection
    # is refused, as by a machine whose streaming software has not started yet.
    http_srv = Server((args.bind, args.http_port), Handler, bind_and_activate=False)
    http_srv.server_bind()
    if args.open_after <= 0:
        http_srv.server_activate()
    https_srv = TlsServer((args.bind, args.https_port), Handler)
    https_srv.ctx = ctx
    for srv, scheme in ((http_srv, "http"), (https_srv, "https")):
        srv.host = host
        srv.scheme = scheme
        srv.http_port = http_srv.server_address[1]
        srv.https_port = https_srv.server_address[1]
    stop = threading.Event()
    silent_port = silent_server(stop, args.bind)
    def serve_http():
        if args.open_after > 0:
            time.sleep(args.open_after)
            http_srv.server_activate()
            host.log({"control": "http_port_open"})
        http_srv.serve_forever()
    threading.Thread(target=serve_http, daemon=True).start()
    threading.Thread(target=https_srv.serve_forever, daemon=True).start()
    print(json.dumps({"http_port": http_srv.server_address[1], "https_port": https_srv.server_address[1],
                      "silent_port": silent_port, "cert": cert_path, "key": key_path}), flush=True)
    # Runs until stdin closes or the process is ended, so a dying test never leaves it behind.
    try:
        sys.stdin.read()
    except KeyboardInterrupt:
        pass
    stop.set()
    if host.stream_host is not None:
        host.stream_host.stop()


if __name__ == "__main__":
    main()
