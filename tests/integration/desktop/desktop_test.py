#!/usr/bin/env python3
"""The desktop client under Xvfb: window, close, second start, tray menu and exit.

Usage: desktop_test.py <kestrune> <artefact folder> <case>
Each case starts its own X server, session bus and tray host, with a private home.
"""
import ctypes
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

CLIENT, ARTEFACTS, CASE = sys.argv[1], sys.argv[2], sys.argv[3]
# Bounds for a busy two-core machine running the sanitizer build next to other tests; a fast
# machine returns as soon as the awaited thing is there. CTest's time-out for a case (see
# CMakeLists.txt) stays above the sum of one case's waits.
WAIT = 120.0

_libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def _die_with_test():
    # Every helper ends when this script does, even when it is killed (a CTest time-out) before
    # its clean-up could run.
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def spawn(args, **kwargs):
    return subprocess.Popen(args, preexec_fn=_die_with_test, **kwargs)


def _stop_on_signal(signum, _frame):
    raise SystemExit(128 + signum)


# A terminated script still runs its clean-up.
signal.signal(signal.SIGTERM, _stop_on_signal)
signal.signal(signal.SIGINT, _stop_on_signal)


class Session:
    def __init__(self, tray_host=True):
        self.x = self.bus = self.tray = None
        self.clients = []
        self.root = tempfile.mkdtemp(prefix="kestrune-desktop-")
        try:
            self._set_up(tray_host)
        except BaseException:
            # Nothing the set-up started outlives it: the caller's clean-up is not in place yet.
            self.close()
            raise

    def _set_up(self, tray_host):
        self.fb = os.path.join(self.root, "fb")
        run = os.path.join(self.root, "run")
        for d in ("fb", "run", "home"):
            os.makedirs(os.path.join(self.root, d), mode=0o700)
        self.display = self._start_x()
        home = os.path.join(self.root, "home")
        self.env = dict(os.environ, DISPLAY=self.display, HOME=home, XDG_RUNTIME_DIR=run,
                        XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_DATA_HOME=os.path.join(home, ".local/share"),
                        LANG="C.UTF-8", LANGUAGE="en", NO_AT_BRIDGE="1")
        self.env.pop("WAYLAND_DISPLAY", None)
        self.bus = spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                         stdout=subprocess.PIPE, text=True, env=self.env)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.stdout.readline().strip()
        if tray_host:
            self.tray = spawn(["gtk-sni-tray-standalone", "--watcher"], env=self.env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # The watcher's name comes first and its host a moment later; an item registered
            # in between finds no host and stays without one.
            wait_for(self.host_registered, "the tray host")

    def _start_x(self):
        for n in range(120, 200):
            if os.path.exists(f"/tmp/.X11-unix/X{n}") or os.path.exists(f"/tmp/.X{n}-lock"):
                continue
            self.x = spawn(["Xvfb", f":{n}", "-screen", "0", "1280x1024x24", "-fbdir", self.fb,
                            "-nolisten", "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            display = f":{n}"
            try:
                wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{n}"), "the X server", 30)
                return display
            except AssertionError:
                self.x.kill()
                self.x.wait()
                self.x = None
        raise AssertionError("no free display")

    def bus_names(self):
        out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/",
                              "--method", "org.freedesktop.DBus.ListNames"], env=self.env, capture_output=True,
                             text=True).stdout
        return re.findall(r"'([^']+)'", out)

    def host_registered(self):
        if self.tray.poll() is not None:
            raise AssertionError(f"the tray host ended (status {self.tray.returncode})")
        out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher", "--object-path",
                              "/StatusNotifierWatcher", "--method", "org.freedesktop.DBus.Properties.Get",
                              "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"], env=self.env,
                             capture_output=True, text=True).stdout
        return "true" in out

    def start_client(self, *args):
        log = open(os.path.join(self.root, f"client{len(self.clients)}.log"), "w+")
        proc = spawn([CLIENT, *args], env=self.env, stdout=log, stderr=subprocess.STDOUT)
        self.clients.append((proc, log))
        return proc, log

    def close(self):
        # Closed while a failure propagates: the clients' logs go with it, as the folder does not stay.
        if sys.exc_info()[0] is not None:
            for _, log in self.clients:
                print(f"--- {os.path.basename(log.name)}, last 40 lines:\n" + "".join(text_of(log).splitlines(True)[-40:]))
        for proc, _ in self.clients:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        for p in (self.tray, self.bus, self.x):
            if p is not None and p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(self.root, ignore_errors=True)


def wait_for(test, what, timeout=WAIT):
    end = time.time() + timeout
    while time.time() < end:
        value = test()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError(f"timed out waiting for {what}")


def text_of(log):
    log.flush()
    with open(log.name) as f:
        return f.read()


def window_info(env):
    out = subprocess.run(["xwininfo", "-name", "Kestrune"], env=env, capture_output=True, text=True).stdout
    if not out:
        return None
    get = lambda key: re.search(rf"{key}:\s+(\S+)", out).group(1)
    return {"id": int(re.search(r"Window id: (0x[0-9a-f]+)", out).group(1), 16), "width": int(get("Width")),
            "height": int(get("Height")), "x": int(get("Absolute upper-left X")),
            "y": int(get("Absolute upper-left Y")), "state": get("Map State")}


def screen_pixels(fb):
    """The screen from Xvfb's XWD frame buffer as (width, height, rows of RGB bytes)."""
    with open(os.path.join(fb, "Xvfb_screen0"), "rb") as f:
        data = f.read()
    header = struct.unpack(">25I", data[:100])
    header_size, width, height, bpl, ncolors = header[0], header[4], header[5], header[12], header[19]
    start = header_size + ncolors * 12
    rows = []
    for y in range(height):
        row = data[start + y * bpl:start + y * bpl + width * 4]
        rows.append(bytes(b for i in range(0, len(row), 4) for b in (row[i + 2], row[i + 1], row[i])))
    return width, height, rows


def save_png(path, width, height, rows):
    raw = b"".join(b"\0" + r for r in rows)
    chunk = lambda tag, body: struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def send_delete(display, window):
    """What a window manager sends for Alt+F4: WM_PROTOCOLS / WM_DELETE_WINDOW."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x.XOpenDisplay(display.encode())
    assert dpy, "cannot open the display"

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

    event = ClientMessage()
    event.type = 33  # ClientMessage
    event.window = window
    event.message_type = x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    event.format = 32
    event.data[0] = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    event.data[1] = 0
    x.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
    x.XFlush(dpy)
    x.XCloseDisplay(dpy)


def tray_item(session, pid):
    """The bus name of the client's StatusNotifier item, once the watcher lists it."""
    out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher", "--object-path",
                          "/StatusNotifierWatcher", "--method", "org.freedesktop.DBus.Properties.Get",
                          "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"], env=session.env,
                         capture_output=True, text=True).stdout
    for item in re.findall(r"'([^']+)'", out):
        name, _, path = item.partition("/")
        owner = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/",
                                "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", name], env=session.env,
                               capture_output=True, text=True).stdout
        if re.search(rf"\b{pid}\b", owner):
            if path:
                return name, "/" + path
            # Registered by bus name alone: find the item object under the indicator's folder.
            base = "/org/ayatana/NotificationItem"
            nodes = subprocess.run(["gdbus", "introspect", "--session", "--dest", name, "--object-path", base],
                                   env=session.env, capture_output=True, text=True).stdout
            children = [c for c in re.findall(r"node (\S+) \{", nodes) if not c.startswith("/")]
            return (name, f"{base}/{children[0]}") if children else None
    return None


def item_property(session, item, prop):
    name, path = item
    return subprocess.run(["gdbus", "call", "--session", "--dest", name, "--object-path", path,
                           "--method", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", prop],
                          env=session.env, capture_output=True, text=True).stdout


def menu_layout(session, item):
    name = item[0]
    menu_path = re.search(r"objectpath '([^']+)'", item_property(session, item, "Menu")).group(1)
    out = subprocess.run(["gdbus", "call", "--session", "--dest", name, "--object-path", menu_path, "--method",
                          "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "@as []"], env=session.env, capture_output=True,
                         text=True)
    return menu_path, out.stdout or out.stderr


def start_shown(session):
    proc, log = session.start_client()
    wait_for(lambda: "[Startup] App component mounted" in text_of(log), "the first render")
    info = wait_for(lambda: (lambda i: i if i and i["state"] == "IsViewable" else None)(window_info(session.env)),
                    "the window")
    return proc, log, info


def wait_painted(session, info):
    """The window's part of the screen once the view has painted there: not one colour."""
    def painted():
        width, height, rows = screen_pixels(session.fb)
        crop = [r[info["x"] * 3:(info["x"] + 400) * 3] for r in rows[info["y"]:info["y"] + 720]]
        colours = {crop[y][x * 3:x * 3 + 3] for y in range(0, 720, 7) for x in range(0, 400, 7)}
        return crop if len(colours) > 3 else None
    return wait_for(painted, "the view to paint")


def case_window():
    s = Session()
    try:
        proc, log, info = start_shown(s)
        assert (info["width"], info["height"]) == (400, 720), info
        hints = subprocess.run(["xprop", "-id", hex(info["id"]), "_MOTIF_WM_HINTS"], env=s.env, capture_output=True,
                               text=True).stdout
        # flags has the decorations bit and decorations are off.
        fields = [int(v, 0) for v in re.findall(r"0x[0-9a-f]+|\d+", hints.split("=", 1)[1])]
        assert fields[0] & 2 and fields[2] == 0, hints
        crop = wait_painted(s, info)
        os.makedirs(ARTEFACTS, exist_ok=True)
        save_png(os.path.join(ARTEFACTS, "desktop-window.png"), 400, 720, crop)
        assert proc.poll() is None
    finally:
        s.close()


def case_close_and_second_start():
    s = Session()
    try:
        proc, log, info = start_shown(s)
        send_delete(s.display, info["id"])
        wait_for(lambda: window_info(s.env)["state"] != "IsViewable", "the window to hide")
        assert proc.poll() is None, "closing must not end the process"
        second = subprocess.run([CLIENT], env=s.env, capture_output=True, text=True, timeout=WAIT,
                                preexec_fn=_die_with_test)
        assert second.returncode == 0, second
        assert "Another instance is already running, activating existing window..." in second.stdout, second.stdout
        assert "Exiting: another instance is already running" in second.stdout, second.stdout
        wait_for(lambda: window_info(s.env)["state"] == "IsViewable", "the first window to come back")
    finally:
        s.close()


def case_command_line():
    s = Session()
    try:
        proc, log, info = start_shown(s)
        run = lambda *args: subprocess.run([CLIENT, *args], env=s.env, capture_output=True, text=True, timeout=WAIT,
                                           preexec_fn=_die_with_test)
        status = run("status", "--json")
        assert status.returncode == 0, status
        assert json.loads(status.stdout)["signed_in"] is False, status.stdout
        # A hidden window comes back for `show`.
        send_delete(s.display, info["id"])
        wait_for(lambda: window_info(s.env)["state"] != "IsViewable", "the window to hide")
        shown = run("show", "--json")
        assert shown.returncode == 0 and json.loads(shown.stdout) == {"url": None}, shown
        wait_for(lambda: window_info(s.env)["state"] == "IsViewable", "the window to come back")
        # `quit` is the tray's Exit, and returns once the client has ended.
        ended = run("quit")
        assert ended.returncode == 0, ended
        assert proc.wait(timeout=WAIT) == 0
        assert "Action: Exit Application" in text_of(log)
        assert run("status").returncode == 3
    finally:
        s.close()


def case_tray():
    s = Session()
    try:
        proc, log, info = start_shown(s)
        wait_for(lambda: "System tray initialized successfully" in text_of(log), "the tray")
        item = wait_for(lambda: tray_item(s, proc.pid), "the tray item to register")
        name = item[0]
        title = item_property(s, item, "Title")
        assert "Kestrune VPN" in title, (item, title)
        try:
            menu_path, layout = wait_for(lambda: (lambda m: m if "Exit" in m[1] else None)(menu_layout(s, item)),
                                         "the menu", 20)
        except AssertionError:
            raise AssertionError(f"menu never complete: {menu_layout(s, item)}")
        for label in ("👤 Not logged in", "🌐 Not connected", "Hide Window", "Exit"):
            assert label in layout, layout
        # Hide through the menu, then Exit through the core's handler.
        ids = dict((label, int(i)) for i, label in re.findall(r"\((\d+), \{[^}]*'label': <'([^']+)'>", layout))
        click = lambda item: subprocess.run(
            ["gdbus", "call", "--session", "--dest", name, "--object-path", menu_path, "--method",
             "com.canonical.dbusmenu.Event", "--", str(item), "clicked", "<0>", "0"], env=s.env, capture_output=True)
        click(ids["Hide Window"])
        wait_for(lambda: window_info(s.env)["state"] != "IsViewable", "the window to hide")
        wait_for(lambda: "Show Window" in menu_layout(s, item)[1], "the menu to offer Show Window")
        _, layout = menu_layout(s, item)
        ids = dict((label, int(i)) for i, label in re.findall(r"\((\d+), \{[^}]*'label': <'([^']+)'>", layout))
        click(ids["Exit"])
        assert proc.wait(timeout=WAIT) == 0
        assert "Action: Exit Application" in text_of(log)
    finally:
        s.close()


def case_hidden():
    """--hidden, as the autostart entry starts it: the tray only, until the tray shows the window."""
    s = Session()
    try:
        proc, log = s.start_client("--hidden")
        # The start-up tasks do not wait for a page that is never painted.
        wait_for(lambda: "[Startup] App component mounted" in text_of(log), "the start without a first render")
        item = wait_for(lambda: tray_item(s, proc.pid), "the tray item to register")
        name = item[0]
        menu_path, layout = wait_for(lambda: (lambda m: m if "Show Window" in m[1] else None)(menu_layout(s, item)),
                                     "the menu to offer Show Window")
        info = window_info(s.env)
        assert info is None or info["state"] != "IsViewable", info
        ids = dict((label, int(i)) for i, label in re.findall(r"\((\d+), \{[^}]*'label': <'([^']+)'>", layout))
        subprocess.run(["gdbus", "call", "--session", "--dest", name, "--object-path", menu_path, "--method",
                        "com.canonical.dbusmenu.Event", "--", str(ids["Show Window"]), "clicked", "<0>", "0"],
                       env=s.env, capture_output=True)
        info = wait_for(lambda: (lambda i: i if i and i["state"] == "IsViewable" else None)(window_info(s.env)),
                        "the window")
        assert (info["width"], info["height"]) == (400, 720), info
        # The view, kept off screen while hidden, paints in the window.
        wait_painted(s, info)
        wait_for(lambda: "Hide Window" in menu_layout(s, item)[1], "the menu to offer Hide Window")
        # The window's class names the desktop entry.
        wm_class = subprocess.run(["xprop", "-id", hex(info["id"]), "WM_CLASS"], env=s.env, capture_output=True,
                                  text=True).stdout
        assert '"com.kestrune.Vpn", "com.kestrune.Vpn"' in wm_class, wm_class
        assert proc.poll() is None
    finally:
        s.close()


def case_no_tray_host():
    s = Session(tray_host=False)
    try:
        proc, log, info = start_shown(s)
        wait_for(lambda: "Failed to create system tray: " in text_of(log), "the tray failure line")
        time.sleep(1)
        assert proc.poll() is None, text_of(log)
    finally:
        s.close()


if __name__ == "__main__":
    {"window": case_window, "close_and_second_start": case_close_and_second_start, "tray": case_tray,
     "no_tray_host": case_no_tray_host, "hidden": case_hidden, "command_line": case_command_line}[CASE]()
    print("ok")
