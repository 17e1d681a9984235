"""The stand-in host on a loopback address of its own (--bind): a test run may then take the host's
default ports without meeting another run's host on 127.0.0.1."""
import random
import socket
import subprocess
import unittest

from harness import STANDIN, StandinHost, cli


def own_loopback_address():
    return f"127.{random.randint(1, 254)}.{random.randint(1, 254)}.{random.randint(2, 254)}"


class StandinBindTest(unittest.TestCase):
    def test_serves_its_own_address_and_names_it_as_local(self):
        address = own_loopback_address()
        with StandinHost("--bind", address) as host:
            self.assertTrue(host.http.startswith(address + ":"), host.http)
            code, out, _ = cli("request", "serverinfo", "--scheme", "http", "--hostport", host.http)
            self.assertEqual(code, 0, out)
            self.assertIn(f"local_ip: {address}", out)
            self.assertEqual(len(host.requests()), 1)
            # The same port on 127.0.0.1 is not this host: refused, or somebody else's listener.
            port = int(host.http.rsplit(":", 1)[1])
            with socket.socket() as s:
                s.settimeout(5)
                try:
                    s.connect(("127.0.0.1", port))
                    s.sendall(b"GET /serverinfo HTTP/1.0\r\n\r\n")
                    s.recv(100)
                except OSError:
                    pass
            self.assertEqual(len(host.requests()), 1)

    def test_refuses_an_address_off_loopback_or_not_written_out(self):
        for address in ("192.0.2.1", "127.1", "0.0.0.0", "localhost"):
            with self.subTest(address=address):
                p = subprocess.run(["/usr/bin/python3", STANDIN, "--bind", address], capture_output=True, text=True,
                                   timeout=60, stdin=subprocess.DEVNULL)
                self.assertEqual(p.returncode, 2, p.stdout)
                self.assertIn("not a loopback address", p.stderr)


if __name__ == "__main__":
    unittest.main()
