"""The X server as a user works it: windows found by name, clicks with xdotool, screen pixels read
back with ImageMagick's `import`, and the window closed as a window manager closes it
(WM_DELETE_WINDOW, through libX11)."""
import ctypes
import ctypes.util
import subprocess


def xdotool(*args):
    return subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True, timeout=30)


def windows_named(prefix):
    """The ids of the viewable windows whose names begin with prefix."""
    found = xdotool("search", "--onlyvisible", "--name", f"^{prefix}")
    return [int(w) for w in found.stdout.split()] if found.returncode == 0 else []


def window_pid(window):
    found = xdotool("getwindowpid", window)
    return int(found.stdout) if found.returncode == 0 and found.stdout.strip().isdigit() else None


def window_name(window):
    return xdotool("getwindowname", window).stdout.strip()


def window_origin(window):
    """Where the window's top-left corner lies on the screen."""
    shell = dict(line.split("=", 1) for line in xdotool("getwindowgeometry", "--shell", window).stdout.split())
    return int(shell["X"]), int(shell["Y"])


def click(window, x, y):
    """A left click at a place of the screen, with the keyboard focus on the window as a window
    manager gives it (Xvfb runs none)."""
    # From a step away: the web view takes a click only where the pointer has moved to.
    return xdotool("windowfocus", "--sync", window, "mousemove", "--sync", x - 4, y - 4, "sleep", "0.1",
                   "mousemove", "--sync", x, y, "sleep", "0.2", "click", "1").returncode == 0


def screen_pixels():
    """The whole screen as (width, height, rgb bytes)."""
    shot = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], capture_output=True, timeout=60).stdout
    # P6, width, height, maximum value, each followed by one white-space byte.
    fields, at = [], 0
    while len(fields) < 4:
        while shot[at:at + 1].isspace():
            at += 1
        start = at
        while not shot[at:at + 1].isspace():
            at += 1
        fields.append(shot[start:at])
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError("unexpected screen picture")
    return int(fields[1]), int(fields[2]), shot[at + 1:]


def pixel(shot, x, y):
    width, _, data = shot
    at = (y * width + x) * 3
    return tuple(data[at:at + 3])


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


def close_window(window):
    """Asks the window to close, as a window manager does when the user clicks its close button."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        return False
    event = _Event()
    event.client.type = 33  # ClientMessage
    event.client.window = window
    event.client.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.client.format = 32
    event.client.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.client.data[1] = 0  # CurrentTime
    sent = x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)
    return sent != 0
