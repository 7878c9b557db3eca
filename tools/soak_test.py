#!/usr/bin/env python3
"""The soak's window check on a private Xvfb, with xlogo windows in place of a monitor's windows.

  python3 tools/soak_test.py

xlogo does not say which process it is, so each window gets its _NET_WM_PID here, as Qt sets it on
the monitor's windows.
"""

import ctypes
import ctypes.util
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soak  # noqa: E402


def set_window_pid(wid, pid):
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                    ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("cannot open the X display")
    value = (ctypes.c_long * 1)(pid)
    xa_cardinal, prop_mode_replace = 6, 0
    x11.XChangeProperty(display, int(wid), x11.XInternAtom(display, b"_NET_WM_PID", 0), xa_cardinal, 32,
                        prop_mode_replace, value, 1)
    x11.XSync(display, 0)
    x11.XCloseDisplay(display)


@unittest.skipUnless(all(shutil.which(t) for t in ("Xvfb", "xdotool", "xlogo")), "needs Xvfb, xdotool and xlogo")
class WindowCheckTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        display_file = os.path.join(cls.tmp.name, "display")
        with open(display_file, "w") as out:
            cls.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(out.fileno()), "-screen", "0", "640x480x24",
                                         "-nolisten", "tcp", "-noreset"], pass_fds=(out.fileno(),),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(300):
            with open(display_file) as f:
                number = f.read().strip()
            if number:
                break
            time.sleep(0.1)
        else:
            cls.xvfb.kill()
            raise RuntimeError("Xvfb did not start")
        cls.saved_display = os.environ.get("DISPLAY")
        os.environ["DISPLAY"] = f":{number}"

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.terminate()
        cls.xvfb.wait()
        cls.tmp.cleanup()
        if cls.saved_display is None:
            os.environ.pop("DISPLAY", None)
        else:
            os.environ["DISPLAY"] = cls.saved_display

    def open_window(self, name, title):
        """An xlogo window with this title, found as the process's own; returns (process, window id)."""
        client = subprocess.Popen(["xlogo", "-name", name, "-title", title],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (client.kill(), client.wait()))
        found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--classname", f"^{name}$"],
                               capture_output=True, text=True, timeout=20)
        wid = found.stdout.split()[0]
        set_window_pid(wid, client.pid)
        self.assertEqual([w for w, _t in soak.visible_windows(client.pid)], [wid])
        return client, wid

    def test_windows_that_close_while_read_are_not_reported(self):
        # close: when the stand-in cook's click lands, counted in xdotool searches: "after 1" between the
        # first search and the read of its titles, "before 2" between the first look and the second.
        cases = [
            ("stays with another title", "Erro", None, True),
            ("closes between the search and the read", "Erro", ("after", 1), False),
            ("closes before the second look", "Erro", ("before", 2), False),
            ("stays untitled", "", None, False),
            ("the board", "Pedidos de Cozinha - fornalha", None, False),
        ]
        run_xdotool = soak.xdotool
        for k, (what, title, close, reported) in enumerate(cases):
            with self.subTest(what):
                client, wid = self.open_window(f"soakcheck{k}", title)
                searches = 0

                def closing_xdotool(*args, **kwargs):
                    nonlocal searches
                    if args[0] == "search":
                        searches += 1
                        if close == ("before", searches):
                            self.close_window(client, wid)
                    out = run_xdotool(*args, **kwargs)
                    if args[0] == "search" and close == ("after", searches):
                        self.assertIn(wid, out.split())
                        self.close_window(client, wid)
                    return out

                soak.xdotool = closing_xdotool
                try:
                    found = soak.unexpected_windows(client.pid, soak.visible_windows(client.pid), pause=0.2)
                finally:
                    soak.xdotool = run_xdotool
                if close:
                    self.assertIsNotNone(client.poll(), "the window was never closed")
                self.assertEqual(found, [(wid, title)] if reported else [])

    @staticmethod
    def close_window(client, wid):
        client.kill()
        client.wait()
        for _ in range(100):
            if subprocess.run(["xdotool", "getwindowname", wid], capture_output=True).returncode != 0:
                return
            time.sleep(0.05)
        raise AssertionError(f"window {wid} still there after its client ended")


if __name__ == "__main__":
    unittest.main()
