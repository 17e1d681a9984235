"""Known answers of the pairing cryptography, checked against independent tools (hashlib,
the cryptography package and the openssl command)."""
import datetime
import hashlib
import os
import subprocess
import tempfile
import unittest

from cryptography import x509
from cryptography.hazmat.primitives.asymmetric import rsa

from harness import cli, make_identity


def read(path, mode="r"):
    with open(path, mode, **({} if "b" in mode else {"newline": ""})) as f:
        return f.read()


class CryptoTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = make_identity(cls.tmp.name)
        cls.crt = os.path.join(cls.dir, "client.crt")
        cls.key = os.path.join(cls.dir, "client.key")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_aes_ecb(self):
        key = "000102030405060708090a0b0c0d0e0f"
        block = "00112233445566778899aabbccddeeff"
        expected = "69c4e0d86a7b0430d8cdb78070b4c55a"  # FIPS-197, appendix C.1
        cases = [
            ("enc", block, expected),
            ("dec", expected, block),
            ("enc", block + "0102030405", expected),  # a trailing partial block is dropped
            ("enc", block * 3, expected * 3),
            ("dec", expected * 3, block * 3),  # the last block is not held back
            ("enc", "", ""),
        ]
        for op, data, out in cases:
            with self.subTest(op=op, data=data):
                self.assertEqual(cli("aes", op, key, data)[1], out)

    def test_pairing_key(self):
        salt = bytes(range(16))
        for version, digest in (("7.1.431.-1", hashlib.sha256), ("6.0.0.0", hashlib.sha1),
                                ("-1.0.0.0", hashlib.sha1)):
            with self.subTest(version=version):
                code, out, _ = cli("pairkey", version, salt.hex(), "0427")
                self.assertEqual(code, 0)
                self.assertEqual(out, digest(salt + b"0427").hexdigest()[:32])

    def test_signatures_interoperate_with_openssl(self):
        data = self.path("data.bin")
        with open(data, "wb") as f:
            f.write(b"sixteen byte sec")
        pub = self.path("pub.pem")
        subprocess.run(["openssl", "x509", "-in", self.crt, "-pubkey", "-noout", "-out", pub], check=True)
        sig = self.path("sig.bin")
        self.assertEqual(cli("sign", self.key, data, sig)[1], "256")
        check = subprocess.run(["openssl", "dgst", "-sha256", "-verify", pub, "-signature", sig, data],
                               capture_output=True, text=True)
        self.assertEqual(check.stdout.strip(), "Verified OK")
        self.assertEqual(cli("verify", self.crt, data, sig)[1], "true")
        # openssl's signature verifies with the package too.
        sig2 = self.path("sig2.bin")
        subprocess.run(["openssl", "dgst", "-sha256", "-sign", self.key, "-out", sig2, data], check=True)
        self.assertEqual(cli("verify", self.crt, data, sig2)[1], "true")
        # One changed byte is never accepted.
        with open(data, "wb") as f:
            f.write(b"sixteen byte seC")
        code, out, _ = cli("verify", self.crt, data, sig)
        self.assertNotEqual(out, "true")
        self.assertTrue(out == "false" or out.startswith("error: error:"), out)
        # A block that holds no certificate is an error, not false.
        code, out, _ = cli("verify", self.key, data, sig)
        self.assertEqual(code, 1)
        self.assertTrue(out.startswith("error: error:"), out)

    def test_certificate_signature_value(self):
        cert = x509.load_pem_x509_certificate(read(self.crt, "rb"))
        self.assertEqual(cli("signature", self.crt)[1], cert.signature.hex())

    def test_generated_identity(self):
        text = subprocess.run(["openssl", "x509", "-in", self.crt, "-noout", "-text"], capture_output=True,
                              text=True, check=True).stdout
        name = "C = US, ST = CA, L = San Francisco, O = Example Corp, CN = client.orvane.invalid"
        self.assertIn("Version: 3 (0x2)", text)
        self.assertIn("Serial Number:", text)
        self.assertIn("Issuer: " + name + "\n", text)
        self.assertIn("Subject: " + name + "\n", text)
        self.assertIn("Public-Key: (2048 bit)", text)
        self.assertIn("Exponent: 65537 (0x10001)", text)
        self.assertIn("Signature Algorithm: sha256WithRSAEncryption", text)
        self.assertNotIn("X509v3 extensions", text)
        cert = x509.load_pem_x509_certificate(read(self.crt, "rb"))
        self.assertEqual(cert.not_valid_after - cert.not_valid_before, datetime.timedelta(days=365))
        self.assertLess(abs(cert.not_valid_before - datetime.datetime.utcnow()), datetime.timedelta(minutes=5))
        self.assertIsInstance(cert.public_key(), rsa.RSAPublicKey)
        # RFC 5280: positive, at most 20 octets.
        self.assertGreater(cert.serial_number, 0)
        self.assertLess(cert.serial_number, 1 << 159)
        verify = subprocess.run(["openssl", "verify", "-CAfile", self.crt, "-check_ss_sig", self.crt],
                                capture_output=True, text=True)
        self.assertIn("OK", verify.stdout)
        key = read(self.key)
        self.assertTrue(key.startswith("-----BEGIN PRIVATE KEY-----\r\n"), key[:40])
        subprocess.run(["openssl", "pkey", "-in", self.key, "-noout"], check=True)
        # Each generation draws a new key.
        with tempfile.TemporaryDirectory() as other:
            make_identity(other)
            self.assertNotEqual(read(os.path.join(other, "client.key")), key)


if __name__ == "__main__":
    unittest.main()
