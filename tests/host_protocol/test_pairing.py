"""PIN pairing against the stand-in host: success for both digests, a wrong PIN, and every
forced failure, each followed by "/unpair" with nothing pinned."""
import base64
import hashlib
import os
import re
import subprocess
import tempfile
import time
import unittest

from harness import StandinHost, cli, der_of_pem, make_identity, query_keys, shared_host_key

PHASE_KEYS = [
    ["uniqueid", "uuid", "devicename", "updateState", "phrase", "salt", "clientcert"],
    ["uniqueid", "uuid", "devicename", "updateState", "clientchallenge"],
    ["uniqueid", "uuid", "devicename", "updateState", "serverchallengeresp"],
    ["uniqueid", "uuid", "devicename", "updateState", "clientpairingsecret"],
    ["uniqueid", "uuid", "phrase", "devicename", "updateState"],
]


class PairingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.identity = make_identity(cls.tmp.name)
        cls.client_der = der_of_pem(os.path.join(cls.identity, "client.crt"))
        cls.standin = StandinHost().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.standin.__exit__(None, None, None)
        cls.tmp.cleanup()

    def host(self, **settings):
        return self.standin.configure(**settings)

    def pair(self, host, pin="1234", version="7.1.431.-1", *extra, env=None):
        out = host.path("pinned.crt")
        if os.path.exists(out):
            os.remove(out)
        code, stdout, stderr = cli("pair", "--http", host.http, "--https", host.https, "--pin", pin,
                                   "--version", version, "--identity", self.identity, "--out", out,
                                   "--devicename", "test box", *extra, env=env)
        return code, stdout, stderr, out

    def test_pairs_and_pins_the_host_certificate(self):
        # (host version, hex length of the encrypted response hash)
        for version, resp_hex in (("7.1.431.-1", 64), ("6.0.0.0", 32), ("-1.0.0.0", 32)):
            with self.subTest(version=version):
                host = self.host(version=version)
                code, stdout, stderr, pinned = self.pair(host, version=version)
                self.assertEqual((code, stdout), (0, "paired"), stderr)
                self.assertEqual(der_of_pem(pinned), der_of_pem(host.cert))
                reqs = host.requests()
                self.assertEqual([r["path"] for r in reqs], ["/pair"] * 5)
                self.assertEqual([r["scheme"] for r in reqs], ["http"] * 4 + ["https"])
                for req, keys in zip(reqs, PHASE_KEYS):
                    self.assertEqual(query_keys(req["query"]), keys)
                    self.assertIn("devicename=test%20box", req["query"])
                q = [dict(p.split("=", 1) for p in r["query"].split("&")) for r in reqs]
                self.assertEqual(q[0]["phrase"], "getservercert")
                self.assertEqual(len(q[0]["salt"]), 32)
                self.assertEqual(bytes.fromhex(q[0]["clientcert"]).decode().splitlines()[0],
                                 "-----BEGIN CERTIFICATE-----")
                self.assertEqual(len(q[1]["clientchallenge"]), 32)
                self.assertEqual(len(q[2]["serverchallengeresp"]), resp_hex)
                self.assertEqual(len(q[3]["clientpairingsecret"]), 544)
                self.assertEqual(q[4]["phrase"], "pairchallenge")
                # The fifth exchange shows the client certificate.
                self.assertTrue(reqs[4]["client_cert"])
                self.assertEqual(reqs[4]["client_cert_sha256"], hashlib.sha256(self.client_der).hexdigest())
                # The pinned client then reaches the host over HTTPS.
                code, stdout, _ = cli("request", "applist", "--hostport", host.https, "--identity", self.identity,
                                      "--pinned", pinned)
                self.assertEqual(code, 0, stdout)
                self.assertIn('title: "Desktop"', stdout)

    def test_wrong_pin_is_reported_and_the_host_told_to_forget(self):
        host = self.host(pin="1234")
        code, stdout, _, pinned = self.pair(host, pin="4321")
        self.assertEqual((code, stdout), (1, "error: failed to pair because the pin was incorrect"))
        self.assertFalse(os.path.exists(pinned))
        reqs = host.requests()
        self.assertEqual([r["path"] for r in reqs], ["/pair"] * 3 + ["/unpair"])
        self.assertEqual(reqs[-1]["scheme"], "http")
        self.assertEqual(query_keys(reqs[-1]["query"]), ["uniqueid", "uuid"])

    def test_forced_failures(self):
        # (stand-in options, expected output, number of /pair requests before /unpair)
        cases = [
            # A refused signature is "failed" or, when OpenSSL names a reason, its crypto error.
            ({"failure": "bad-signature"}, ("error: failed", "error: crypto: error:"), 3),
            ({"failure": "short-secret"}, "error: failed", 3),
            ({"failure": "short-response"}, "error: failed", 2),
            ({"failure": "no-cert"}, "error: failed", 1),
            ({"failure": "no-cert-marked"}, "error: failed", 1),
            ({"failure": "not-self-signed"}, "error: failed", 3),
            ({"failure": "unpaired-phase1"}, "error: failed", 1),
            ({"failure": "unpaired-phase4"}, "error: failed", 4),
            ({"failure": "unpaired-phase5"}, "error: failed", 5),
            ({"status": "/pair=500"}, "error: curl: http status: 500", 1),
        ]
        for options, expected, pairs in cases:
            with self.subTest(options=options):
                host = self.host(**options)
                code, stdout, _, pinned = self.pair(host)
                self.assertEqual(code, 1)
                if isinstance(expected, tuple):
                    self.assertTrue(stdout == expected[0] or stdout.startswith(expected[1]), stdout)
                else:
                    self.assertEqual(stdout, expected)
                self.assertFalse(os.path.exists(pinned))
                paths = [r["path"] for r in host.requests()]
                self.assertEqual(paths, ["/pair"] * pairs + ["/unpair"])

    def test_host_certificate_signed_by_another_key(self):
        # Whether a certificate not signed by its own key pairs depends on whether its signature can
        # be tied to it: by the issuer sent after it, yes; alone, it looks like one whose signature
        # bytes were copied from another host's certificate by a relay that never saw the PIN.
        d = self.tmp.name
        host_key = shared_host_key()

        def run(*args):
            subprocess.run(["openssl", *args], check=True, capture_output=True)

        def pem_of_der(der):
            b64 = base64.encodebytes(der).decode().replace("\n", "")
            lines = [b64[i:i + 64] for i in range(0, len(b64), 64)]
            return "-----BEGIN CERTIFICATE-----\n" + "\n".join(lines) + "\n-----END CERTIFICATE-----\n"

        ca_key, ca_crt = os.path.join(d, "ca.key"), os.path.join(d, "ca.crt")
        run("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", ca_key)
        run("req", "-x509", "-new", "-key", ca_key, "-subj", "/CN=Test CA", "-days", "30", "-out", ca_crt)
        csr, leaf = os.path.join(d, "leaf.csr"), os.path.join(d, "leaf.crt")
        run("req", "-new", "-key", host_key, "-subj", "/CN=standin-host", "-out", csr)
        run("x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key, "-days", "30", "-out", leaf)
        with open(leaf) as f, open(ca_crt) as g:
            leaf_pem, ca_pem = f.read(), g.read()
        # An issuer that bears the host's own name.
        twin_crt, twin_leaf = os.path.join(d, "twin.crt"), os.path.join(d, "twin-leaf.crt")
        run("req", "-x509", "-new", "-key", ca_key, "-subj", "/CN=standin-host", "-days", "30", "-out", twin_crt)
        run("x509", "-req", "-in", csr, "-CA", twin_crt, "-CAkey", ca_key, "-days", "30", "-out", twin_leaf)
        with open(twin_leaf) as f, open(twin_crt) as g:
            twin_pem = f.read() + g.read()
        # The relay's certificate: its own key, the signature bytes of another host's certificate.
        own = os.path.join(d, "own.crt")
        run("req", "-x509", "-new", "-key", host_key, "-subj", "/CN=standin-host", "-days", "30", "-out", own)
        other = der_of_pem(ca_crt)
        relayed = pem_of_der(der_of_pem(own)[:-256] + other[-256:])
        cases = [
            ("issuer sent after it", leaf_pem + ca_pem, 0, "paired", None),
            ("issuer of the host's name sent after it", twin_pem, 0, "paired", None),
            ("sent alone", leaf_pem, 1, "error: failed", "does not verify under the issuer sent with it"),
            ("relayed signature", relayed, 1, "error: failed", "does not verify under its own key"),
        ]
        for name, chain, want_code, want_out, reason in cases:
            with self.subTest(name):
                path = os.path.join(d, "host-chain.pem")
                with open(path, "w") as f:
                    f.write(chain)
                with StandinHost("--host-cert", path) as host:
                    code, stdout, log, pinned = self.pair(host, env={"HALVEX_CLI_LOG": "1"})
                    self.assertEqual((code, stdout), (want_code, want_out), log)
                    if want_code == 0:
                        self.assertEqual(der_of_pem(pinned), der_of_pem(path))
                        # The pinned leaf then carries every later request over HTTPS.
                        code, stdout, _ = cli("request", "applist", "--hostport", host.https, "--identity",
                                              self.identity, "--pinned", pinned)
                        self.assertEqual(code, 0, stdout)
                    else:
                        self.assertFalse(os.path.exists(pinned))
                        self.assertIn(reason, log)
                        self.assertEqual([r["path"] for r in host.requests()], ["/pair"] * 3 + ["/unpair"])

    def test_sha1_host_with_sha256_client_fails(self):
        # The digest follows the version the client was told; a mismatch cannot pair.
        host = self.host(version="6.0.0.0")
        code, stdout, _, pinned = self.pair(host, version="7.0.0.0")
        self.assertEqual(code, 1)
        self.assertTrue(stdout.startswith("error: failed"), stdout)
        self.assertFalse(os.path.exists(pinned))

    def test_host_that_never_answers_fails_at_the_time_limit(self):
        host = self.host()
        start = time.monotonic()
        code, stdout, _ = cli("pair", "--http", host.silent, "--https", host.https, "--pin", "1234",
                              "--identity", self.identity, "--out", host.path("p.crt"), "--timeout-ms", "1000")
        elapsed = time.monotonic() - start
        self.assertEqual(code, 1)
        self.assertIn("timed out after 1000 ms", stdout)
        waited = int(re.search(r"Operation timed out after (\d+) milliseconds", stdout).group(1))
        # libcurl counts from its own start of the transfer and its timer may fire a few ms early on a
        # busy machine (988 ms was seen), so its figure only has to be near the limit.
        self.assertGreaterEqual(waited, 900)
        self.assertLess(waited, 3000)
        # One limit for the request, one for the /unpair that follows it.
        self.assertGreaterEqual(elapsed, 1.9)
        self.assertLess(elapsed, 30)

    def test_secrets_stay_out_of_the_log(self):
        host = self.host()
        code, stdout, log, _ = self.pair(host, "1234", "7.1.431.-1", env={"HALVEX_CLI_LOG": "1"})
        self.assertEqual(code, 0, stdout)
        self.assertIn("received response", log)
        self.assertIn("withheld", log)
        for req in host.requests():
            for pair in req["query"].split("&"):
                key, value = pair.split("=", 1)
                if key in ("salt", "clientchallenge", "serverchallengeresp", "clientpairingsecret"):
                    self.assertNotIn(value, log)
                    self.assertNotIn(value.lower(), log)
        self.assertNotIn("?uniqueid", log)


if __name__ == "__main__":
    unittest.main()
