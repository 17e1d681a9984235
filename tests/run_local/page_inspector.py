"""The program's page as the test reads it: script evaluated in the web view through WebKit's remote
inspector (the program started with WEBKIT_INSPECTOR_HTTP_SERVER), over a plain WebSocket."""
import base64
import http.client
import json
import os
import re
import socket
import struct
import time


class WebSocket:
    """A client WebSocket of text messages, enough for the inspector's JSON lines."""

    def __init__(self, host, port, path, timeout):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            self.buffer += self._chunk()
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise ConnectionError(head.decode(errors="replace"))

    def _chunk(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise ConnectionError("the inspector closed the connection")
        return chunk

    def _take(self, n):
        while len(self.buffer) < n:
            self.buffer += self._chunk()
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def send(self, text):
        data = text.encode()
        n = len(data)
        if n < 126:
            head = struct.pack(">BB", 0x81, 0x80 | n)
        elif n < 65536:
            head = struct.pack(">BBH", 0x81, 0x80 | 126, n)
        else:
            head = struct.pack(">BBQ", 0x81, 0x80 | 127, n)
        mask = os.urandom(4)
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def receive(self):
        """The next text message (continuation frames joined)."""
        parts = []
        while True:
            first, second = self._take(2)
            n = second & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._take(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._take(8))[0]
            payload = self._take(n)
            opcode = first & 0x0F
            if opcode == 8:
                raise ConnectionError("the inspector closed the socket")
            if opcode in (0, 1):
                parts.append(payload)
                if first & 0x80:
                    return b"".join(parts).decode()

    def close(self):
        self.sock.close()


class PageInspector:
    """Evaluates script in the program's one page target; reconnects when the connection drops."""

    def __init__(self, port):
        self.port = port
        self.socket = None
        self.target = None
        self.next_id = 0

    def _page_socket_path(self):
        """The socket of the page target that the inspector's list names, once the page is there:
        WebKit's inspector server must not be asked for a target before it lists one."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)
        connection.request("GET", "/")
        listing = connection.getresponse().read().decode(errors="replace")
        connection.close()
        if "orvane://localhost/" not in listing:
            raise ConnectionError("no page target yet")
        found = re.search(r"(/socket/\d+/\d+/WebPage)", listing)
        if not found:
            raise ConnectionError("no page target yet")
        return found.group(1)

    def _connect(self):
        page = WebSocket("127.0.0.1", self.port, self._page_socket_path(), timeout=20)
        created = json.loads(page.receive())
        self.target = created["params"]["targetInfo"]["targetId"]
        self.socket = page

    def evaluate(self, expression):
        """The value of an expression (awaited when it is a promise), or None when the page did not answer."""
        try:
            if self.socket is None:
                self._connect()
            self.next_id += 1
            inner = {"id": self.next_id, "method": "Runtime.evaluate",
                     "params": {"expression": expression, "returnByValue": True, "awaitPromise": True}}
            self.socket.send(json.dumps({"id": self.next_id, "method": "Target.sendMessageToTarget",
                                         "params": {"targetId": self.target, "message": json.dumps(inner)}}))
            while True:
                message = json.loads(self.socket.receive())
                if message.get("method") != "Target.dispatchMessageFromTarget":
                    continue
                answer = json.loads(message["params"]["message"])
                if answer.get("id") != self.next_id:
                    continue
                result = answer.get("result", {})
                if result.get("wasThrown"):
                    return None
                return result.get("result", {}).get("value")
        except (OSError, ConnectionError, ValueError, KeyError):
            if self.socket is not None:
                self.socket.close()
            self.socket = None
            return None

    def wait_for(self, expression, limit):
        """Evaluates the expression until it gives a truthy value, which it answers; None at the limit."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            value = self.evaluate(expression)
            if value:
                return value
            time.sleep(0.25)
        return None

    def close(self):
        if self.socket is not None:
            self.socket.close()
