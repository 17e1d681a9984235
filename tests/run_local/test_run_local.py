"""`make run`'s own launcher (tools/run-local), as a newcomer meets it: started under the test's X
server with a home of its own, the client's window walked by clicks: sign-in through the stand-in
service's sign-in page and the program's loopback confirmation, a rental of the seeded plan, the
rental opened once its machine came up and its first hour was charged, the stand-in host's test
pattern in the stream area and its tones in the audio that SDL's disk driver writes, a key reaching
the host, the rental ended with its summary; a second start meanwhile only brings the running
window forward. Then the window is closed and every process the launcher started has ended.

Environment: RUN_LOCAL_BUILD (the build folder whose bin/ holds orvane-desktop and
orvane-standin-host). Needs an X server (ctest runs under Xvfb)."""
import http.client
import json
import math
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import uuid

sys.path.insert(0, os.path.dirname(__file__))
from page_inspector import PageInspector  # noqa: E402
import x_display  # noqa: E402

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
# Every wait is on a condition; the limits only bound a machine that is slow under load.
PAGE_LIMIT = 90
LIVE_LIMIT = 150
# The test pattern's quadrants: their centres as shares of the picture, and their colours.
QUADRANTS = [("red, top left", 0.25, 0.25, (255, 0, 0)), ("green, top right", 0.75, 0.25, (0, 255, 0)),
             ("blue, bottom left", 0.25, 0.75, (0, 0, 255)), ("white, bottom right", 0.75, 0.75, (255, 255, 255))]
# The stand-in host's stereo tones.
LEFT_HZ, RIGHT_HZ = 440.0, 660.0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def near(seen, wanted):
    # Pictures pass through studio-range YUV and back, so colours come out a little off.
    return all(abs(a - b) <= 40 for a, b in zip(seen, wanted))


def goertzel(samples, rate, hz):
    k = 2 * math.cos(2 * math.pi * hz / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / (len(samples) ** 2)


def http_get(url, method="GET", body=None):
    """One request without following redirects: (status, location, text)."""
    parts = urllib.parse.urlsplit(url)
    connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=30)
    headers = {"content-type": "application/x-www-form-urlencoded"} if body is not None else {}
    connection.request(method, parts.path + (f"?{parts.query}" if parts.query else ""), body=body, headers=headers)
    reply = connection.getresponse()
    text = reply.read().decode(errors="replace")
    connection.close()
    return reply.status, reply.getheader("location"), text


def run_processes(mark, session):
    """The processes the launcher started, and their children: those in its session (it starts one of
    its own), and those whose environment carries the mark (a service that a bus started elsewhere).
    Chromium writes its title over its environment, so the session finds its processes."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat", "rb") as f:
                in_session = int(f.read().rsplit(b")", 1)[1].split()[3]) == session
            with open(f"/proc/{pid}/environ", "rb") as f:
                marked = mark in f.read().split(b"\0")
            if in_session or marked:
                with open(f"/proc/{pid}/cmdline", "rb") as c:
                    found.append((int(pid), c.read().replace(b"\0", b" ").decode(errors="replace")[:160]))
        except (OSError, IndexError, ValueError):
            continue
    return found


class LauncherRun(unittest.TestCase):
    """The launcher started under the test's X server with a home of its own; its window, page and
    processes as the cases read them."""

    # The session bus the launcher finds: none, or (by default) an address where none answers, so
    # that the session store keeps the session in its file at once.
    NO_SESSION_BUS = False

    def setUp(self):
        self.assertTrue(os.environ.get("DISPLAY"), "needs an X server")
        build = os.environ["RUN_LOCAL_BUILD"]
        self.dir = tempfile.TemporaryDirectory(prefix="run-local-test-")
        self.addCleanup(self.dir.cleanup)
        home = self.path("home")
        runtime = self.path("runtime")
        os.makedirs(runtime, mode=0o700)
        self.audio = self.path("audio.raw")
        self.opened = self.path("browser-opened.txt")
        os.makedirs(home)
        self.install_browser(home)
        self.inspector_port = free_port()
        self.mark = f"RUN_LOCAL_TEST_MARK={uuid.uuid4().hex}"
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "DBUS_"))}
        if not self.NO_SESSION_BUS:
            env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={self.path('no-bus')}"
        env.update({
            "HOME": home, "XDG_RUNTIME_DIR": runtime,
            # The player plays into a file: build machines have no sound card.
            "SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": self.audio,
            "WEBKIT_INSPECTOR_HTTP_SERVER": f"127.0.0.1:{self.inspector_port}",
        })
        name, value = self.mark.split("=", 1)
        env[name] = value
        self.before = {int(pid) for pid in filter(str.isdigit, os.listdir("/proc"))}
        self.output = open(self.path("launcher.out"), "w")
        self.addCleanup(self.output.close)
        self.build, self.env = build, env
        self.launcher = subprocess.Popen([os.path.join(TOP, "tools", "run-local"), build], env=env,
                                         stdin=subprocess.DEVNULL, stdout=self.output, stderr=subprocess.STDOUT,
                                         start_new_session=True)
        self.addCleanup(self.end_everything)
        self.page = PageInspector(self.inspector_port)
        self.addCleanup(self.page.close)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def install_browser(self, home):
        pass

    def end_everything(self):
        """A failed walk still leaves nothing running."""
        if self.launcher.poll() is None:
            self.launcher.send_signal(signal.SIGTERM)
            try:
                self.launcher.wait(30)
            except subprocess.TimeoutExpired:
                pass
        for pid, _ in self.processes():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass

    def processes(self):
        """The run's processes that were not there before it started."""
        return [p for p in run_processes(self.mark.encode(), self.launcher.pid) if p[0] not in self.before]

    def launcher_output(self):
        self.output.flush()
        with open(self.path("launcher.out"), errors="replace") as f:
            return f.read()[-6000:]

    # The page ---------------------------------------------------------------------------------

    def holds(self, condition, limit):
        """The condition's value once it is truthy (an element counts as true), or None at the limit."""
        return self.page.wait_for(f"(() => {{ try {{ const v = {condition}; return v instanceof Node ? true : v; }}"
                                  f" catch (e) {{ return null; }} }})()", limit)

    def until(self, condition, limit=PAGE_LIMIT):
        value = self.holds(condition, limit)
        if not value:
            self.fail(f"the page never showed {condition}\n{self.launcher_output()}")
        return value

    def click(self, selector, then, limit=PAGE_LIMIT):
        """Clicks the element where it shows on the screen until the condition `then` holds: a click
        may land while the element is still moving into place."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            centre = self.until(
                f"(() => {{ const e = document.querySelector({json.dumps(selector)}); if (!e || e.disabled) return null;"
                f" const r = e.getBoundingClientRect(), d = devicePixelRatio;"
                f" return r.width > 0 ? [Math.round((r.x + r.width / 2) * d), Math.round((r.y + r.height / 2) * d)]"
                f" : null; }})()", max(1, deadline - time.monotonic()))
            x, y = x_display.window_origin(self.window)
            self.assertTrue(x_display.click(self.window, x + centre[0], y + centre[1]))
            if self.holds(then, 5):
                return
        self.fail(f"clicking {selector} never led to {then}")

    def stream_box(self):
        """The page's stream box on the screen, in device pixels."""
        box = self.until("(() => { const r = document.querySelector('[data-testid=stream-box]')?.getBoundingClientRect();"
                         " const d = devicePixelRatio; return r ? [r.x * d, r.y * d, r.width * d, r.height * d] : null; })()")
        x, y = x_display.window_origin(self.window)
        return x + round(box[0]), y + round(box[1]), round(box[2]), round(box[3])

    # The run as a whole -----------------------------------------------------------------------

    def client_window(self):
        """The launcher's client's window (another program on this display may show one too)."""
        deadline = time.monotonic() + PAGE_LIMIT
        window = None
        while window is None and time.monotonic() < deadline and self.launcher.poll() is None:
            mine = {pid for pid, _ in self.processes()}
            window = next((w for w in x_display.windows_named("Orvane") if x_display.window_pid(w) in mine), None)
            time.sleep(0.2)
        self.assertIsNotNone(window, f"no window\n{self.launcher_output()}")
        return window

    def close_and_find_nothing_left(self):
        """The window closed as a user closes it: the launcher ends, and of the processes that were
        not there before it started, none that it started is left."""
        self.assertTrue(x_display.close_window(self.window))
        self.assertEqual(self.launcher.wait(60), 0, self.launcher_output())
        deadline = time.monotonic() + 30
        while self.processes() and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(self.processes(), [])


class LocalRun(LauncherRun):
    """The whole road, with a stand-in browser whose part the test plays over HTTP."""

    def install_browser(self, home):
        """The default browser: a desktop entry of the Chromium family whose program only notes the
        address it was given."""
        program = self.path("browser")
        with open(program, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{self.opened}'\n")
        os.chmod(program, 0o755)
        os.makedirs(os.path.join(home, ".local", "share", "applications"))
        with open(os.path.join(home, ".local", "share", "applications", "chromium.desktop"), "w") as f:
            f.write(f"[Desktop Entry]\nType=Application\nName=Chromium\nExec={program} %U\n")
        os.makedirs(os.path.join(home, ".config"))
        with open(os.path.join(home, ".config", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/http=chromium.desktop\n"
                    "x-scheme-handler/https=chromium.desktop\n")

    # The road ---------------------------------------------------------------------------------

    def sign_in(self):
        """The browser gets the stand-in's sign-in page; its button sends the browser through the
        program's loopback confirmation to the service's completion page; the page signs in."""
        self.click("[data-testid=google]", "true")
        deadline = time.monotonic() + PAGE_LIMIT
        while not (os.path.exists(self.opened) and open(self.opened).read().strip()) and time.monotonic() < deadline:
            time.sleep(0.2)
        handed = open(self.opened).read().split()
        self.assertIn("--window-size=520,700", handed)
        address = next((a[len("--app="):] for a in handed if a.startswith("--app=")), "")
        self.assertRegex(address, r"^http://127\.0\.0\.1:\d+/standin/sign-in\?state=[0-9a-f]+$")

        status, _, page = http_get(address)
        self.assertEqual(status, 200)
        self.assertIn("Test kullanıcısı olarak giriş yap", page)
        form_state = re.search(r'name="state" value="([^"]+)"', page).group(1)
        status, confirm, _ = http_get(urllib.parse.urljoin(address, "/standin/sign-in"), "POST",
                                      urllib.parse.urlencode({"state": form_state}))
        self.assertEqual(status, 303)
        self.assertRegex(confirm, r"^http://127\.0\.0\.1:\d+/confirm\?code=[0-9a-f]+&state=" + form_state + "$")
        status, done, _ = http_get(confirm)
        self.assertEqual(status, 302, "the program's loopback confirmation")
        service = address.split("/standin/")[0]
        self.assertEqual(done, f"{service}/api/v1/desktop/auth/google/done?state={form_state}")
        status, _, page = http_get(done)
        self.assertEqual(status, 200)
        self.assertIn("Giriş tamamlandı", page)
        # The seeded balance, 2500 lira.
        self.until("document.querySelector('[data-testid=balance]')?.textContent.includes('2.500,00')")

    def rent(self):
        """The plan's start, the risk box, the confirmation: the page opens the new rental."""
        self.click("[data-testid=main-action]", "document.querySelector('[data-testid=risk-accept]')")
        self.click("[data-testid=risk-accept]", "!document.querySelector('[data-testid=start-confirm]')?.disabled")
        self.click("[data-testid=start-confirm]", "location.pathname.startsWith('/leases/')")
        return self.until("decodeURIComponent(location.pathname.slice('/leases/'.length))")

    def open_rental(self, lease):
        """Home, and the rental again from the rental bar, once its machine came up."""
        self.click("button[aria-label=Geri]", "location.pathname === '/'")
        self.click("[data-testid=rental-chip]",
                   f"location.pathname === '/leases/{lease}' && document.querySelector('[data-testid=stream-area]')")

    def charged(self):
        """The machine came up, so the plan's hour (5 lira) was charged: the balance shows it gone and
        the rental counts it as spent."""
        self.until("document.querySelector('[data-testid=balance]')?.textContent.includes('2.495,00')")
        self.until(r"/Harcanan\s5,00/.test(document.querySelector('[data-testid=figures]')?.textContent ?? '')")

    def watch(self):
        """The stream goes live and the host's test pattern fills the stream box on the screen."""
        self.until("document.querySelector('[data-testid=stream-area]')?.dataset.state === 'live'", LIVE_LIMIT)
        deadline = time.monotonic() + PAGE_LIMIT
        seen = ""
        while time.monotonic() < deadline:
            x, y, width, height = self.stream_box()
            shot = x_display.screen_pixels()
            colours = [(name, x_display.pixel(shot, x + int(fx * width), y + int(fy * height)), want)
                       for name, fx, fy, want in QUADRANTS]
            if all(near(seen_colour, want) for _, seen_colour, want in colours):
                return
            seen = "; ".join(f"{name} {colour}" for name, colour, _ in colours)
            time.sleep(0.5)
        self.fail(f"no test pattern in the stream box {width}x{height}+{x}+{y}: {seen}")

    def hear(self):
        """The tones in the last second the player wrote: 440 Hz on the left, 660 Hz on the right."""
        deadline = time.monotonic() + PAGE_LIMIT
        problem = "nothing written"
        while time.monotonic() < deadline:
            time.sleep(1)
            size = os.path.getsize(self.audio) if os.path.exists(self.audio) else 0
            second = 48000 * 2 * 4  # stereo float samples
            if size < 2 * second:
                continue
            with open(self.audio, "rb") as f:
                f.seek(size - size % 8 - second)
                samples = struct.unpack(f"<{second // 4}f", f.read(second))
            left, right = samples[0::2], samples[1::2]
            loudness = max(abs(s) for s in samples)
            if loudness < 0.05:
                problem = f"silence (peak {loudness:.3f})"
                continue
            if (goertzel(left, 48000, LEFT_HZ) > 100 * goertzel(left, 48000, RIGHT_HZ)
                    and goertzel(right, 48000, RIGHT_HZ) > 100 * goertzel(right, 48000, LEFT_HZ)):
                return
            problem = "no tones on their channels"
        self.fail(f"the host's tones were not heard: {problem}")

    def type_into_stream(self):
        """A key pressed with the pointer over the picture reaches the host."""
        x, y, width, height = self.stream_box()
        self.assertEqual(x_display.xdotool("windowfocus", "--sync", self.window, "mousemove", "--sync",
                                           x + width // 2 - 3, y + height // 2, "mousemove", "--sync",
                                           x + width // 2, y + height // 2).returncode, 0)
        log = os.path.join(self.build, "run-local", "stream-host.log")
        deadline = time.monotonic() + PAGE_LIMIT
        while time.monotonic() < deadline:
            x_display.xdotool("key", "a")
            with open(log, errors="replace") as f:
                events = [json.loads(line) for line in f if line.startswith("{")]
            if any(e.get("ev") == "input" and e.get("kind") == "keyboard" for e in events):
                return
            time.sleep(1)
        self.fail("no key reached the host")

    def second_start_brings_the_window_forward(self):
        """A second start while one runs starts nothing of its own: the running client comes forward."""
        second = subprocess.run([os.path.join(TOP, "tools", "run-local"), self.build], env=self.env,
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertIn("already running", second.stderr)
        log = os.path.join(self.env["HOME"], ".local", "share", "Orvane", "orvane-desktop.log")
        deadline = time.monotonic() + PAGE_LIMIT
        while "ikinci örnek engellendi; pencere öne alınıyor" not in open(log, errors="replace").read():
            self.assertLess(time.monotonic(), deadline, "the running client was not asked to come forward")
            time.sleep(0.2)

    def end_rental(self, lease):
        """The renter ends the rental: its screen shows the summary, not that the rental is gone."""
        self.click("[data-testid=end-open]", "document.querySelector('[data-testid=end-confirm]')")
        self.until(r"/Harcanan\s*5,00/.test(document.querySelector('[data-testid=end-dialog]')?.textContent ?? '')")
        self.click("[data-testid=end-confirm]", "document.querySelector('[data-testid=lease-ended]')")
        self.until(f"location.pathname === '/leases/{lease}' && document.querySelector('[data-testid=ended-figures]')")
        # The summary counts what the rental was charged, as the screen did while it ran.
        self.until("document.querySelector('[data-testid=ended-figures]').textContent.includes('5,00')")
        self.until("!document.body.innerText.includes('Kiralama bulunamadı')")

    def test_sign_in_rent_watch_and_hear_the_rental_end_it_and_close_the_window(self):
        self.window = self.client_window()
        # The development build's title names its version.
        self.assertRegex(x_display.window_name(self.window), r"^Orvane v\d+\.\d+\.\d+-dev\.\d+$")

        self.sign_in()
        self.second_start_brings_the_window_forward()
        lease = self.rent()
        self.open_rental(lease)
        self.charged()
        self.watch()
        self.hear()
        self.type_into_stream()
        self.end_rental(lease)
        self.close_and_find_nothing_left()


if __name__ == "__main__":
    unittest.main()
