"""Host requests: exact ordered queries (built, and as the stand-in host received them), the
readers' error cases through real replies, HTTP errors, body limits and time limits."""
import os
import re
import tempfile
import time
import unittest

from harness import UNIQUE_ID, UUID, StandinHost, cli, make_identity, query_keys

BASE = f"uniqueid={UNIQUE_ID}&uuid={UUID}"
LAUNCH_QUERY = (BASE + "&corever=1&appid=1&mode=1920x1080x60&additionalStates=1&sops=1"
                "&rikey=000102030405060708090a0b0c0d0e0f&rikeyid=7&localAudioPlayMode=0"
                "&surroundAudioInfo=196610&remoteControllersBitmap=1&gcmap=1&gcpersist=0")
HDR_PAIRS = ("&hdrMode=1&clientHdrCapVersion=0&clientHdrCapSupportedFlagsInUint32=0"
             "&clientHdrCapMetaDataId=NV_STATIC_METADATA_TYPE_1&clientHdrCapDisplayData=0x0x0x0x0x0x0x0x0x0x0")


def xml(inner, attrs='status_code="200"'):
    return f'<?xml version="1.0"?><root {attrs}>{inner}</root>'


class UrlTest(unittest.TestCase):
    def test_urls(self):
        launch_hdr = LAUNCH_QUERY.replace("&sops=1", "&sops=1" + HDR_PAIRS)
        cases = [
            (["serverinfo", "http", "127.0.0.1:47989"], f"http://127.0.0.1:47989/serverinfo?{BASE}"),
            (["applist", "https", "[::1]:47984"], f"https://[::1]:47984/applist?{BASE}"),
            (["serverinfo", "http", "host.local:1", "--uniqueid", "a b&c"],
             f"http://host.local:1/serverinfo?uniqueid=a%20b%26c&uuid={UUID}"),
            (["serverinfo", "http", "h:1", "--uniqueid", "é+/:=-._~"],
             f"http://h:1/serverinfo?uniqueid=%C3%A9%2B%2F%3A%3D-._~&uuid={UUID}"),
            (["launch", "https", "h:1"], f"https://h:1/launch?{LAUNCH_QUERY}"),
            (["resume", "https", "h:1", "--hdr", "1"], f"https://h:1/resume?{launch_hdr}"),
            (["launch", "https", "h:1", "--extra", "&&a+b=%41%zz&flag"],
             f"https://h:1/launch?{BASE}&a%20b=A%25zz&flag=" + LAUNCH_QUERY[len(BASE) + len("&corever=1"):]),
            (["launch", "https", "h:1", "--extra", ""],
             f"https://h:1/launch?{BASE}" + LAUNCH_QUERY[len(BASE) + len("&corever=1"):]),
            (["launch", "https", "h:1", "--controllers", "-5"],
             f"https://h:1/launch?" + LAUNCH_QUERY.replace("Bitmap=1&gcmap=1", "Bitmap=-5&gcmap=-5")),
            (["pair5", "https", "h:1", "--devicename", "my pc"],
             f"https://h:1/pair?{BASE}&phrase=pairchallenge&devicename=my%20pc&updateState=1"),
            (["pair2", "http", "h:1", "--data", "00ff"],
             f"http://h:1/pair?{BASE}&devicename=orvane&updateState=1&clientchallenge=00FF"),
            (["serverinfo", "http", "::1:47989"], "error: http: invalid port number"),
            (["serverinfo", "http", ""], "error: http: empty host"),
            (["serverinfo", "http", "a b:1"], "error: http: invalid domain character"),
            (["serverinfo", "http", "[::g]:1"], "error: http: invalid IPv6 address"),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                code, out, _ = cli("url", *args)
                self.assertEqual(out, expected)
                self.assertEqual(code, 0 if not expected.startswith("error") else 1)

    def test_phase_one_query(self):
        with tempfile.TemporaryDirectory() as d:
            make_identity(d)
            code, out, _ = cli("url", "pair1", "http", "h:1", "--cert", os.path.join(d, "client.crt"))
            self.assertEqual(code, 0)
            query = out.split("?", 1)[1]
            self.assertEqual(query_keys(query),
                             ["uniqueid", "uuid", "devicename", "updateState", "phrase", "salt", "clientcert"])
            self.assertIn("&phrase=getservercert&salt=000102030405060708090A0B0C0D0E0F&clientcert=", query)
            pem = bytes.fromhex(query.rsplit("=", 1)[1]).decode()
            with open(os.path.join(d, "client.crt")) as f:
                written = f.read()
            self.assertEqual(pem.replace("\r\n", "\n"), written.replace("\r\n", "\n"))
            self.assertTrue(pem.endswith("-----END CERTIFICATE-----\r\n"))
            self.assertTrue(all(len(line) <= 64 for line in pem.split("\r\n")))


class HostRequestTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.identity = make_identity(cls.tmp.name)
        cls.client_crt = os.path.join(cls.identity, "client.crt")
        cls.standin = StandinHost("--trust-client", cls.client_crt).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.standin.__exit__(None, None, None)
        cls.tmp.cleanup()

    def host(self, **settings):
        return self.standin.configure(**settings)

    def request(self, host, kind, *extra, scheme="https", hostport=None):
        return cli("request", kind, "--scheme", scheme, "--hostport", hostport or host.https,
                   "--identity", self.identity, "--pinned", host.cert, *extra)

    def test_host_receives_exactly_the_built_query(self):
        host = self.host()
        for kind in ("serverinfo", "applist", "launch", "resume", "cancel"):
            with self.subTest(kind=kind):
                code, out, _ = self.request(host, kind)
                self.assertEqual(code, 0, out)
                got = host.requests()[-1]
                _, url, _ = cli("url", kind, "https", host.https)
                self.assertEqual(f"GET {url.split('//', 1)[1][len(host.https):]} HTTP/1.1",
                                 got["request_line"])
                self.assertEqual(got["scheme"], "https")
                self.assertTrue(got["client_cert"])
        code, out, _ = self.request(host, "launch")
        self.assertEqual(out, 'LaunchResponse { game_session: 1, rtsp_session_url: Some("rtsp://127.0.0.1:48010") }')
        self.assertEqual(host.requests()[-1]["query"], LAUNCH_QUERY)
        code, out, _ = self.request(host, "unpair", scheme="http", hostport=host.http)
        self.assertEqual((code, out), (0, "UnpairResponse"))
        self.assertEqual(host.requests()[-1]["scheme"], "http")

    def test_server_info_kinds(self):
        cases = [
            ({}, "server_type: Sunshine"),
            ({"version": "7.1.431.0"}, "server_type: NvidiaGameStream"),
            ({"kind": "apollo"}, "server_type: Apollo"),
            ({"kind": "foundation"}, "server_type: FoundationSunshine"),
            ({"kind": "gfe"}, "server_type: NvidiaGameStream"),
        ]
        for options, expected in cases:
            with self.subTest(options=options):
                host = self.host(**options)
                code, out, _ = cli("request", "serverinfo", "--scheme", "http", "--hostport", host.http)
                self.assertEqual(code, 0, out)
                self.assertIn(expected, out)
                self.assertIn("paired: false", out)

    def test_reply_error_cases(self):
        cases = [
            ("applist", xml("", 'status_code="503" status_message="busy"'),
             "error: parse: the returned xml doc has a non 200 status code"),
            ("applist", xml("<App><ID>1</ID></App>"), "error: parse: detail was not found: AppTitle"),
            ("applist", xml("<App><AppTitle>x</AppTitle><ID>1</ID><IsHdrSupported>yes</IsHdrSupported></App>"),
             "error: parse: int: invalid digit found in string"),
            ("applist", "not xml", "error: parse: the response is invalid xml"),
            ("launch", xml("<gamesession>3</gamesession>"), "LaunchResponse { game_session: 3, rtsp_session_url: None }"),
            ("launch", xml("<sessionUrl0></sessionUrl0><gamesession>3</gamesession>"),
             "error: parse: the text contents of an xml node aren't present: sessionUrl0"),
            ("launch", xml("<gamesession>1</gamesession>", 'status_code="500"'),
             "error: parse: the returned xml doc has a non 200 status code"),
            ("resume", xml("<resume>1</resume>", 'status_code="500"'),
             "ResumeResponse { resume: 1, rtsp_session_url: None }"),
            ("resume", xml("<resume>4294967296</resume>"), "error: parse: int: number too large to fit in target type"),
            ("cancel", xml("<cancel> 0 </cancel>", 'status_code="500"'), "CancelResponse { cancelled: false }"),
            ("cancel", xml("<cancel>00</cancel>"), "CancelResponse { cancelled: true }"),
            ("cancel", "<other><root><cancel>0</cancel></root></other>",
             "error: parse: the returned xml doc doesn't have the root node"),
            ("serverinfo", xml("<hostname>x</hostname>"), "error: parse: detail was not found: state"),
        ]
        for kind, body, expected in cases:
            with self.subTest(kind=kind, body=body), tempfile.NamedTemporaryFile("w", suffix=".xml") as f:
                f.write(body)
                f.flush()
                path = "/" + kind
                host = self.host(reply=f"{path}={f.name}")
                code, out, _ = self.request(host, kind)
                self.assertEqual(out, expected)
                self.assertEqual(code, 1 if expected.startswith("error") else 0)

    def test_http_status_errors_and_redirects(self):
        for status in ("404", "500", "599"):
            with self.subTest(status=status):
                host = self.host(status=f"/applist={status}")
                code, out, _ = self.request(host, "applist")
                self.assertEqual((code, out), (1, f"error: curl: http status: {status}"))
        host = self.host(redirect="/serverinfo=/applist")
        code, out, _ = cli("request", "serverinfo", "--scheme", "http", "--hostport", host.http)
        self.assertEqual((code, out), (1, "error: parse: the response is invalid xml"))
        self.assertEqual([r["path"] for r in host.requests()], ["/serverinfo"])

    def test_body_size_limit(self):
        head, tail = '<root status_code="200"><cancel>1</cancel><!--', "--></root>"
        for size, expected in ((10485759, "CancelResponse { cancelled: true }"),
                               (10485760, "error: curl: the reply body is 10485760 bytes or longer")):
            with self.subTest(size=size), tempfile.NamedTemporaryFile("w") as f:
                f.write(head + "x" * (size - len(head) - len(tail)) + tail)
                f.flush()
                self.assertEqual(os.path.getsize(f.name), size)
                host = self.host(reply=f"/cancel={f.name}")
                # Ten megabytes through a loaded machine may take longer than the default limit.
                code, out, _ = self.request(host, "cancel", "--timeout-ms", "120000")
                self.assertEqual(out, expected)

    def test_body_decoding(self):
        body = b'<root status_code="200"><cancel>\xff1</cancel></root>'
        with tempfile.NamedTemporaryFile("wb") as f:
            f.write(body)
            f.flush()
            host = self.host(reply=f"/cancel={f.name}", content_type="text/xml")
            code, out, _ = self.request(host, "cancel")
            self.assertEqual((code, out), (0, "CancelResponse { cancelled: true }"))
            host = self.host(reply=f"/cancel={f.name}", content_type="application/xml")
            code, out, _ = self.request(host, "cancel")
            self.assertEqual(code, 1)
            self.assertTrue(out.startswith("error: curl: the reply body is not valid UTF-8"), out)

    def test_https_without_a_pinned_certificate_fails(self):
        host = self.host()
        code, out, _ = cli("request", "serverinfo", "--scheme", "https", "--hostport", host.https)
        self.assertEqual(code, 1)
        self.assertTrue(out.startswith("error: curl: "), out)
        # A pinned client still speaks plain HTTP to the HTTP port.
        code, out, _ = self.request(host, "serverinfo", scheme="http", hostport=host.http)
        self.assertEqual(code, 0, out)
        self.assertFalse(host.requests()[-1]["client_cert"])

    def test_time_limit(self):
        host = self.host()
        start = time.monotonic()
        code, out, _ = cli("request", "serverinfo", "--scheme", "http", "--hostport", host.silent,
                           "--timeout-ms", "1000")
        elapsed = time.monotonic() - start
        self.assertEqual(code, 1)
        self.assertIn("curl: request timed out after 1000 ms", out)
        self.assertGreaterEqual(elapsed, 0.95)
        # The transfer's own clock: the limit ended it, not a later one (the default is 10 s).
        # libcurl counts from its own start of the transfer and its timer may fire a few ms early on a
        # busy machine, so its figure only has to be near the limit.
        waited = int(re.search(r"Operation timed out after (\d+) milliseconds", out).group(1))
        self.assertGreaterEqual(waited, 900)
        self.assertLess(waited, 3000)
        self.assertLess(elapsed, 30)


if __name__ == "__main__":
    unittest.main()
