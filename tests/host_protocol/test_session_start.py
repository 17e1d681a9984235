"""The stand-in host's launch and resume replies: the session URL they carry, and the stream host
that each of them starts with the session's remote-input key."""
import json
import os
import stat
import tempfile
import time
import unittest

from harness import StandinHost, cli, make_identity

# Stands in for the stream host: prints its start line, records its arguments, and records its end
# when its standard input closes. "--silent" prints nothing.
FAKE_STREAM_HOST = r'''#!/usr/bin/python3
import json, sys
args = sys.argv[1:]
out = args[args.index("--out") + 1]
with open(out, "a") as f:
    f.write(json.dumps({"started": args}) + "\n")
if "--silent" not in args:
    port = 40000 + int(args[args.index("--rikeyid") + 1]) % 1000
    print(json.dumps({"session_url": f"rtsp://127.0.0.1:{port}"}), flush=True)
sys.stdin.read()
with open(out, "a") as f:
    f.write(json.dumps({"ended": args}) + "\n")
'''


class SessionStartTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.identity = make_identity(self.tmp.name)
        self.client_crt = os.path.join(self.identity, "client.crt")
        self.fake = os.path.join(self.tmp.name, "fake-stream-host")
        with open(self.fake, "w") as f:
            f.write(FAKE_STREAM_HOST)
        os.chmod(self.fake, stat.S_IRWXU)
        self.record = os.path.join(self.tmp.name, "stream-host.jsonl")

    def tearDown(self):
        self.tmp.cleanup()

    def request(self, host, kind, *extra):
        return cli("request", kind, "--scheme", "https", "--hostport", host.https, "--identity", self.identity,
                   "--pinned", host.cert, *extra)

    def records(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record) as f:
            return [json.loads(line) for line in f if line.strip()]

    def test_session_url_option(self):
        with StandinHost("--trust-client", self.client_crt, "--session-url", "rtspenc://127.0.0.1:5555") as host:
            for kind, reply in (("launch", "LaunchResponse { game_session: 1"), ("resume", "ResumeResponse { resume: 1")):
                with self.subTest(kind=kind):
                    code, out, _ = self.request(host, kind)
                    self.assertEqual(code, 0, out)
                    self.assertTrue(out.startswith(reply), out)
                    self.assertIn('rtsp_session_url: Some("rtspenc://127.0.0.1:5555")', out)

    def test_each_launch_or_resume_starts_a_stream_host_with_its_key(self):
        with StandinHost("--trust-client", self.client_crt, "--stream-host", self.fake,
                         "--stream-host-arg=--out", f"--stream-host-arg={self.record}") as host:
            code, out, _ = self.request(host, "launch", "--rikey", "00112233445566778899aabbccddeeff",
                                        "--rikeyid", "123")
            self.assertEqual(code, 0, out)
            self.assertIn('rtsp_session_url: Some("rtsp://127.0.0.1:40123")', out)
            code, out, _ = self.request(host, "resume", "--rikey", "ffeeddccbbaa99887766554433221100",
                                        "--rikeyid", "456")
            self.assertEqual(code, 0, out)
            self.assertIn('rtsp_session_url: Some("rtsp://127.0.0.1:40456")', out)
            first = ["--rikey", "00112233445566778899aabbccddeeff", "--rikeyid", "123", "--out", self.record]
            second = ["--rikey", "ffeeddccbbaa99887766554433221100", "--rikeyid", "456", "--out", self.record]
            # The resume replaced the launch's stream host.
            self.assertEqual(self.records(), [{"started": first}, {"ended": first}, {"started": second}])
            logged = [r["stream_host"] for r in host.requests() if "stream_host" in r]
            self.assertEqual(logged, [{"session_url": "rtsp://127.0.0.1:40123"},
                                      {"session_url": "rtsp://127.0.0.1:40456"}])
        # The host's end ends its stream host too.
        deadline = time.monotonic() + 10
        while len(self.records()) < 4 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.records()[-1], {"ended": second})

    def test_stream_host_that_does_not_start_fails_the_launch(self):
        with StandinHost("--trust-client", self.client_crt, "--stream-host", self.fake,
                         "--stream-host-arg=--out", f"--stream-host-arg={self.record}",
                         "--stream-host-arg=--silent", "--stream-host-start-limit", "2") as host:
            # The launch's failure must come from the host, inside the 10 s a client gives a request.
            code, out, _ = self.request(host, "launch")
            self.assertEqual((code, out), (1, "error: parse: the returned xml doc has a non 200 status code"))
            code, out, _ = self.request(host, "resume")
            self.assertEqual(code, 0, out)
            self.assertIn("resume: 0", out)


if __name__ == "__main__":
    unittest.main()
