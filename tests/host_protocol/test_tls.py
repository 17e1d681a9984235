"""Pinned HTTPS against openssl s_server: only the pinned certificate is accepted, whatever its
dates or names; the client certificate is presented; old protocol versions are refused."""
import datetime
import os
import tempfile
import unittest

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import NameOID

from harness import SServer, cli, make_identity

TLS_OK = "error: parse: the returned xml doc doesn't have the root node"  # s_server answers HTML
PIN_MISMATCH = "error: curl: TLS: the host certificate does not match the pinned certificate"


def write_cert(directory, name, key, days_from, days_to, cn="somewhere.else"):
    now = datetime.datetime.utcnow()
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])
    cert = (x509.CertificateBuilder().subject_name(subject).issuer_name(subject).public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now + datetime.timedelta(days=days_from))
            .not_valid_after(now + datetime.timedelta(days=days_to))
            .sign(key, hashes.SHA256()))
    path = os.path.join(directory, name)
    with open(path, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    return path, cert


class PinnedTlsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        d = cls.tmp.name
        cls.identity = make_identity(os.path.join(d))
        cls.key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        cls.key_path = os.path.join(d, "host.key")
        with open(cls.key_path, "wb") as f:
            f.write(cls.key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                          serialization.NoEncryption()))
        cls.good, cls.good_cert = write_cert(d, "good.crt", cls.key, -1, 30)
        cls.expired, _ = write_cert(d, "expired.crt", cls.key, -30, -1)
        cls.other, _ = write_cert(d, "other.crt", cls.key, -1, 30, cn="other")
        # The pinned certificate with one byte of its signature changed.
        der = bytearray(cls.good_cert.public_bytes(serialization.Encoding.DER))
        der[-1] ^= 0x01
        cls.one_byte = os.path.join(d, "one-byte.crt")
        with open(cls.one_byte, "w") as f:
            import base64
            b64 = base64.b64encode(bytes(der)).decode()
            f.write("-----BEGIN CERTIFICATE-----\n" + "\n".join(b64[i:i + 64] for i in range(0, len(b64), 64)) +
                    "\n-----END CERTIFICATE-----\n")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def get(self, hostport, pinned, *extra):
        return cli("request", "serverinfo", "--scheme", "https", "--hostport", hostport, "--identity", self.identity,
                   "--pinned", pinned, *extra, env={"HALVEX_CLI_LOG": "1"})

    def test_only_the_pinned_certificate_is_accepted(self):
        # (certificate the server presents, certificate pinned, expected)
        cases = [
            (self.good, self.good, TLS_OK),
            (self.expired, self.expired, TLS_OK),  # expired, wrong name, self-signed: still the pin
            (self.good, self.other, PIN_MISMATCH),  # same key, another certificate
            (self.good, self.expired, PIN_MISMATCH),
            (self.good, self.one_byte, PIN_MISMATCH),
        ]
        for served, pinned, expected in cases:
            with self.subTest(served=os.path.basename(served), pinned=os.path.basename(pinned)):
                with SServer(served, self.key_path, "-Verify", "1") as server:
                    code, out, _ = self.get(server.hostport, pinned)
                    self.assertEqual((code, out), (1, expected))

    def test_client_certificate_is_presented(self):
        with SServer(self.good, self.key_path, "-Verify", "1", "-verify_return_error") as server:
            # s_server cannot vouch for the self-signed client certificate, so with
            # -verify_return_error it refuses the handshake: proof that one was shown.
            code, out, _ = self.get(server.hostport, self.good)
            self.assertEqual(code, 1)
            self.assertNotEqual(out, PIN_MISMATCH)
        with SServer(self.good, self.key_path, "-Verify", "1") as server:
            code, out, log = self.get(server.hostport, self.good)
            self.assertEqual(out, TLS_OK)
            # The status page names the client certificate that the server received.
            self.assertIn("client.orvane.invalid", log)
            self.assertNotIn("no client certificate available", log)

    def test_old_protocol_versions_are_refused(self):
        with SServer(self.good, self.key_path, "-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0") as server:
            code, out, _ = self.get(server.hostport, self.good)
            self.assertEqual(code, 1)
            self.assertTrue(out.startswith("error: curl: "), out)
            self.assertNotEqual(out, PIN_MISMATCH)
        with SServer(self.good, self.key_path, "-tls1_3") as server:
            self.assertEqual(self.get(server.hostport, self.good)[1], TLS_OK)
        with SServer(self.good, self.key_path, "-tls1_2") as server:
            self.assertEqual(self.get(server.hostport, self.good)[1], TLS_OK)

    def test_unusable_client_material_fails_before_sending(self):
        with SServer(self.good, self.key_path) as server:
            # A certificate block given as the key: refused when the client is built.
            code, out, _ = cli("request", "serverinfo", "--hostport", server.hostport, "--identity", self.identity,
                               "--pinned", self.good, "--key", self.good)
            self.assertEqual((code, out), (1, "error: curl: no private key found in PEM"))
            # A key block whose bytes are no key: refused when TLS is set up.
            bad_key = os.path.join(self.tmp.name, "bad.key")
            with open(bad_key, "w") as f:
                f.write("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")
            code, out, _ = cli("request", "serverinfo", "--hostport", server.hostport, "--identity", self.identity,
                               "--pinned", self.good, "--key", bad_key)
            self.assertEqual((code, out), (1, "error: curl: TLS: the client private key is not a usable private key"))


if __name__ == "__main__":
    unittest.main()
