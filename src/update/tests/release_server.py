"""A stand-in release service on loopback for the updater's tests.

Usage: release_server.py ROUTES_JSON REQUEST_LOG
ROUTES_JSON maps a request target (path and query) to its answer:
  {"status": 200, "body": "text" | "body_file": "/path", "content_type": "...",
   "no_length": true (chunked, no Content-Length), "chunk": bytes per write,
   "pause_ms": pause after each write, "stall_after": bytes then hang, "delay_ms": before answering,
   "extra": bytes written after the body, beyond its Content-Length,
   "length": the Content-Length to announce in place of the body's own (the body is then sent and the
     connection left open),
   "endless": true (no Content-Length, the body repeated for ever, or up to "stall_after")}
In a text body, @SERVER@ stands for the server's own address (http://127.0.0.1:<port>).
Each request is appended to REQUEST_LOG as one JSON line {method, target, headers}.
The chosen port is printed as the first line on standard output.
"""
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROUTES = json.load(open(sys.argv[1]))
LOG = sys.argv[2]
LOG_LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with LOG_LOCK, open(LOG, "a") as log:
            log.write(json.dumps({"method": "GET", "target": self.path,
                                  "headers": {k.lower(): v for k, v in self.headers.items()}}) + "\n")
        route = ROUTES.get(self.path)
        if route is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        time.sleep(route.get("delay_ms", 0) / 1000)
        if "body_file" in route:
            body = open(route["body_file"], "rb").read()
        else:
            body = route.get("body", "").replace("@SERVER@", "http://127.0.0.1:%d" % self.server.server_address[1]).encode()
        status = route.get("status", 200)
        self.send_response(status)
        self.send_header("Content-Type", route.get("content_type", "application/octet-stream"))
        no_length = route.get("no_length", False)
        endless = route.get("endless", False)
        if status == 204:
            self.end_headers()
            return
        if endless:
            self.send_header("Connection", "close")
            self.close_connection = True
        elif no_length:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(route.get("length", len(body))))
        self.end_headers()
        chunk = route.get("chunk", 65536)
        pause = route.get("pause_ms", 0) / 1000
        stall_after = route.get("stall_after")
        sent = 0
        try:
            while endless:
                if stall_after is not None and sent >= stall_after:
                    time.sleep(3600)
                self.wfile.write(body)
                sent += len(body)
            sent = 0
            while sent < len(body):
                if stall_after is not None and sent >= stall_after:
                    time.sleep(3600)
                block = body[sent:sent + chunk]
                if no_length:
                    self.wfile.write(b"%x\r\n" % len(block) + block + b"\r\n")
                else:
                    self.wfile.write(block)
                self.wfile.flush()
                sent += len(block)
                if pause:
                    time.sleep(pause)
            if no_length:
                self.wfile.write(b"0\r\n\r\n")
            self.wfile.write(b"\xEE" * route.get("extra", 0))
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
