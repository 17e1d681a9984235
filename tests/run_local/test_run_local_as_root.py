"""`make run`'s launcher as root on a bare X session with no session bus: the sign-in button opens
Debian's Chromium (which runs as root only with --no-sandbox), the stand-in sign-in page's button is
pressed in that browser's window, the browser comes back through the client's loopback confirmation
and the client's home shows the test user's balance. Closing the window then leaves nothing running
that the run started: no session bus, accessibility bus, keyring daemon or browser.

Environment: RUN_LOCAL_BUILD, as for test_run_local. Needs an X server (ctest runs under Xvfb)."""
import json
import os
import time
import unittest
import urllib.request

import test_run_local as walk
import x_display

CHROMIUM = "/usr/bin/chromium"


@unittest.skipUnless(os.geteuid() == 0 and os.access(CHROMIUM, os.X_OK), "needs root and Debian's chromium")
class SignInAsRoot(walk.LauncherRun):
    NO_SESSION_BUS = True

    def service_requests(self):
        with open(os.path.join(self.env["XDG_RUNTIME_DIR"], "orvane-run-local.lock")) as f:
            service = f.readline().strip()
        with urllib.request.urlopen(f"{service}/_control/log", timeout=30) as reply:
            return json.load(reply)

    def sign_in_window(self):
        """The window of the browser that the client started, once it shows the stand-in's sign-in
        page (its title is the page's)."""
        deadline = time.monotonic() + walk.PAGE_LIMIT
        while time.monotonic() < deadline:
            mine = {pid for pid, _ in self.processes()}
            for window in x_display.windows_named("Orvane · G"):
                if x_display.window_pid(window) in mine:
                    return window
            time.sleep(0.2)
        shown = [(w, x_display.window_name(w), x_display.window_pid(w)) for w in x_display.windows_named("")]
        self.fail(f"no sign-in window of the browser the client opened; windows {shown}\n{self.launcher_output()}")

    def test_sign_in_in_chromium_as_root_then_close_and_leave_nothing(self):
        self.window = self.client_window()
        self.click("[data-testid=google]", "true")
        browser = self.sign_in_window()
        # The page's one button takes the first Tab; Return presses it. A key that came before the
        # page took the focus is pressed again.
        deadline = time.monotonic() + walk.PAGE_LIMIT
        while not self.holds("document.querySelector('[data-testid=balance]')", 3):
            self.assertLess(time.monotonic(), deadline, f"the sign-in did not end\n{self.launcher_output()}")
            if browser in x_display.windows_named("Orvane · G"):
                x_display.xdotool("windowfocus", "--sync", browser, "key", "--delay", "100", "Tab", "Return")
        self.until("document.querySelector('[data-testid=balance]')?.textContent.includes('2.500,00')")
        # The browser reached the completion page, which only the client's confirmation sends it to,
        # and the client claimed the session with the code that the confirmation handed over.
        requests = self.service_requests()
        self.assertTrue(any(r["path"].endswith("/desktop/auth/google/done") for r in requests))
        self.assertTrue(any(r["path"].endswith("/desktop/auth/google/claim") and (r.get("body") or {}).get("confirmCode")
                            for r in requests))
        # The client closed the browser's window by the title the service announced for it.
        deadline = time.monotonic() + walk.PAGE_LIMIT
        while browser in x_display.windows_named(""):
            self.assertLess(time.monotonic(), deadline, f"the sign-in window stayed open: {x_display.window_name(browser)}")
            time.sleep(0.2)
        self.close_and_find_nothing_left()


if __name__ == "__main__":
    unittest.main()
