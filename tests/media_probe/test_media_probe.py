"""What the stream's decoders make of real media: clips encoded here with the ffmpeg command line
(libx264, libx265, libopus) fed straight into the decoders through the media probe."""

import json
import math
import os
import struct
import subprocess
import tempfile
import unittest

PROBE = os.environ.get("MEDIA_PROBE", "media_probe")
SLICE_THREADS = min(os.cpu_count() or 1, 4)
SOFTWARE = f"yazılım, {SLICE_THREADS if SLICE_THREADS > 1 else 1} iş parçacığı"


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *args], check=True)


def h264_clip(path, size, frames, keyint, slices=4):
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={size}:rate=60", "-frames:v", str(frames),
           "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-pix_fmt", "yuv420p",
           "-x264-params", f"slices={slices}:keyint={keyint}:min-keyint={keyint}:scenecut=0",
           "-bsf:v", "h264_metadata=aud=insert", "-f", "h264", path)


def hevc_clip(path, size, frames, pix_fmt):
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={size}:rate=60", "-frames:v", str(frames),
           "-c:v", "libx265", "-preset", "ultrafast", "-tune", "zerolatency", "-pix_fmt", pix_fmt,
           "-x265-params", "keyint=30:log-level=error", "-bsf:v", "hevc_metadata=aud=insert", "-f", "hevc", path)


def probe(*args, env=None):
    run_env = dict(os.environ)
    run_env.update(env or {})
    done = subprocess.run([PROBE, *args], capture_output=True, text=True, env=run_env, timeout=280)
    if done.returncode != 0:
        raise AssertionError(f"probe failed ({done.returncode}): {done.stderr}")
    return json.loads(done.stdout), done.stderr


def split_units(data):
    """Access units of an Annex-B H.264 stream at its delimiters (NAL type 9)."""
    starts = []
    i = 0
    while True:
        i = data.find(b"\x00\x00\x01", i)
        if i < 0:
            break
        if data[i + 3] & 0x1F == 9:
            starts.append(i - 1 if i > 0 and data[i - 1] == 0 else i)
        i += 3
    return [data[a:b] for a, b in zip(starts, starts[1:] + [len(data)])]


def break_slice_headers(unit):
    """Makes every slice name a picture parameter set the stream never defined."""
    unit = bytearray(unit)
    i = 0
    while True:
        i = unit.find(b"\x00\x00\x01", i)
        if i < 0 or i + 7 >= len(unit):
            return bytes(unit)
        if unit[i + 3] & 0x1F in (1, 5):
            unit[i + 4:i + 8] = b"\xC0\x20\x1F\xFF"
        i += 3


def ogg_packets(path):
    """The packets of an Ogg stream, in order (RFC 3533 lacing)."""
    data = open(path, "rb").read()
    packets, current, at = [], b"", 0
    while at < len(data):
        assert data[at:at + 4] == b"OggS", "not an Ogg page"
        segments = data[at + 26]
        table = data[at + 27:at + 27 + segments]
        body = at + 27 + segments
        for lace in table:
            current += data[body:body + lace]
            body += lace
            if lace < 255:
                packets.append(current)
                current = b""
        at = body
    return packets


def goertzel(samples, rate, hz):
    k = 2 * math.cos(2 * math.pi * hz / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / (len(samples) ** 2)


class VideoProbe(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def test_every_unit_of_a_600_frame_1080p_clip_decodes(self):
        clip = self.path("clip.h264")
        h264_clip(clip, "1920x1080", 600, 120)
        out, log = probe("video", clip, "h264", "1920", "1080", "60", env={"ORVANE_VIDEO_BACKEND": ""})
        self.assertEqual(out["units"], 600)
        self.assertEqual(out["slot_put_count"], 600)
        frames = out["metrics"]["frames"]
        self.assertEqual((frames["submitted"], frames["decoded"]), (600, 600))
        self.assertEqual((frames["dropped_awaiting_idr"], frames["dropped_in_decoder"], frames["missing"]), (0, 0, 0))
        self.assertEqual(out["idr_requests"], [])
        pipeline = out["metrics"]["pipeline"]
        self.assertEqual(pipeline, {
            "codec": "video/x-h264", "decoder": f"ffmpeg ({SOFTWARE})", "sink": "SDL",
            "width": 1920, "height": 1080, "redraw_rate": 60,
            "decoder_output_caps": f"I420 1920x1080 (FFmpeg, {SOFTWARE})", "gpu_memory": False})
        self.assertIn(f"video pipeline: video/x-h264 1920x1080@60 → ffmpeg ({SOFTWARE}) → SDL", log)

    @unittest.skipIf(os.path.exists("/dev/dri"), "this machine may have a VAAPI device")
    def test_forced_hardware_falls_back_to_software(self):
        clip = self.path("clip.h264")
        h264_clip(clip, "320x240", 30, 30)
        out, log = probe("video", clip, "h264", "320", "240", "60", env={"ORVANE_VIDEO_BACKEND": "ffmpeg-hw"})
        self.assertRegex(log, r"FFmpeg: vaapi aygıtı açılamadı \(.+\), yazılım decode")
        self.assertIn(f"video çözücü seçildi: FFmpeg ({SOFTWARE}) — ORVANE_VIDEO_BACKEND=ffmpeg-hw; vaapi açılamadı", log)
        self.assertEqual(out["decoder_name"], SOFTWARE)
        self.assertEqual(out["metrics"]["frames"]["decoded"], 30)

    def test_corrupt_units_request_key_frames_no_closer_than_200_ms_and_recover(self):
        clip = self.path("clip.h264")
        h264_clip(clip, "640x360", 180, 60)
        units = split_units(open(clip, "rb").read())
        self.assertEqual(len(units), 180)
        broken = {10, 100}
        with open(self.path("broken.h264"), "wb") as f:
            for n, unit in enumerate(units):
                f.write(break_slice_headers(unit) if n in broken else unit)
        out, _ = probe("video", self.path("broken.h264"), "h264", "640", "360", "60")
        self.assertEqual(out["key_units"], 3)  # units 0, 60 and 120

        requests = out["idr_requests"]
        self.assertEqual([r["unit"] for r in requests[:1]], [10])
        for earlier, later in zip(requests, requests[1:]):
            self.assertGreaterEqual(later["at_ms"] - earlier["at_ms"], 200 - 1e-6, requests)
        # Requests come only while a key frame is awaited: from a broken unit to the next key frame.
        for r in requests:
            self.assertTrue(10 <= r["unit"] < 60 or 100 <= r["unit"] < 120, r)
        self.assertTrue(any(100 == r["unit"] for r in requests))

        frames = out["metrics"]["frames"]
        self.assertEqual(frames["idr_requests"], len(requests))
        self.assertEqual(frames["dropped_awaiting_idr"], 49 + 19)  # units 11-59 and 101-119
        self.assertEqual(frames["decoded"], 10 + 40 + 60)          # units 0-9, 60-99 and 120-179
        self.assertEqual(out["slot_put_count"], 110)

    def test_ten_bit_hevc_gives_one_warning_and_no_pictures(self):
        clip = self.path("clip.hevc")
        hevc_clip(clip, "320x240", 30, "yuv420p10le")
        out, log = probe("video", clip, "hevc", "320", "240", "60")
        self.assertEqual(out["units"], 30)
        self.assertEqual(out["slot_put_count"], 0)
        self.assertEqual(out["metrics"]["frames"]["decoded"], 0)
        self.assertEqual(log.count("FFmpeg: desteklenmeyen kare biçimi (AVPixelFormat"), 1, log)
        self.assertEqual(log.count("kareler atlanıyor"), 1)

    def test_eight_bit_hevc_decodes(self):
        clip = self.path("clip.hevc")
        hevc_clip(clip, "320x240", 30, "yuv420p")
        out, _ = probe("video", clip, "hevc", "320", "240", "30")
        self.assertEqual(out["slot_put_count"], 30)
        self.assertEqual(out["metrics"]["pipeline"]["codec"], "video/x-h265")
        self.assertEqual(out["metrics"]["pipeline"]["decoder_output_caps"], f"I420 320x240 (FFmpeg, {SOFTWARE})")


class AudioProbe(unittest.TestCase):
    LEFT_HZ, RIGHT_HZ = 440.0, 1000.0

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        ogg = os.path.join(self.dir.name, "tones.ogg")
        ffmpeg("-f", "lavfi", "-i", f"sine=frequency={self.LEFT_HZ}:sample_rate=48000:duration=2",
               "-f", "lavfi", "-i", f"sine=frequency={self.RIGHT_HZ}:sample_rate=48000:duration=2",
               "-filter_complex", "[0:a][1:a]join=inputs=2:channel_layout=stereo[a]", "-map", "[a]",
               "-c:a", "libopus", "-b:a", "128k", "-frame_duration", "5", "-f", "ogg", ogg)
        packets = ogg_packets(ogg)
        self.assertTrue(packets[0].startswith(b"OpusHead"))
        self.assertTrue(packets[1].startswith(b"OpusTags"))
        self.packets = packets[2:]
        self.packet_file = os.path.join(self.dir.name, "tones.packets")
        with open(self.packet_file, "wb") as f:
            for p in self.packets:
                f.write(struct.pack("<H", len(p)) + p)

    def play(self, volume, muted):
        raw = os.path.join(self.dir.name, "out.raw")
        out, log = probe("audio", self.packet_file, "2", str(volume), "1" if muted else "0",
                         env={"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": raw})
        data = open(raw, "rb").read()
        samples = struct.unpack(f"<{len(data) // 4}f", data[:len(data) // 4 * 4])
        return out, log, samples

    def test_two_tones_come_out_on_their_own_channels(self):
        out, log, samples = self.play(1.0, False)
        self.assertIn("ses çıkışı: SDL (disk)", log)
        self.assertEqual(out["packets_given"], len(self.packets))
        self.assertEqual(out["reopen_count"], 0)
        loud = [i for i, s in enumerate(samples) if abs(s) > 0.05]
        self.assertTrue(loud, "nothing was played")
        first = loud[0] - loud[0] % 2
        # One second from the middle of what was played.
        middle = samples[first + 2 * 24000:first + 2 * 72000]
        self.assertEqual(len(middle), 2 * 48000)
        left, right = middle[0::2], middle[1::2]
        self.assertGreater(goertzel(left, 48000, self.LEFT_HZ), 100 * goertzel(left, 48000, self.RIGHT_HZ))
        self.assertGreater(goertzel(right, 48000, self.RIGHT_HZ), 100 * goertzel(right, 48000, self.LEFT_HZ))

    def test_mute_gives_silence(self):
        out, _, samples = self.play(1.0, True)
        self.assertEqual(out["packets_given"], len(self.packets))
        self.assertGreater(len(samples), 48000, "the device wrote nothing")
        self.assertEqual(max(abs(s) for s in samples), 0.0)


if __name__ == "__main__":
    unittest.main()
