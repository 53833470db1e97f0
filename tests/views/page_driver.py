"""The real page of zolan-test-app, driven step by step from a suite, and the
window's pixels as the X server holds them.

    driver = PageDriver(settings={...})     # the stored settings the app starts with
    prog = Program("zolan-test-app", scenario=driver.scenario)
    driver.do("wait", selector=".overlay-container")
    driver.do("styles", rows=[{"selector": ".overlay-brand", "props": ["color"]}])
    mark = driver.do("mark", selector=".waveform-svg")   # the page stands still, its mark drawn
    pic = grab_marked(rig.window_geometry, mark)          # the box, from a frame at least that new

page_driver.js, injected into the page, fetches each step from a loopback
server here and posts its answer back.
"""
import http.server
import itertools
import json
import os
import queue
import re
import subprocess
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))


class PageDriver:
    def __init__(self, settings=None):
        self._steps = queue.Queue()
        self._answers = {}
        self._cond = threading.Condition()
        self._ids = itertools.count(1)
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def _reply(self, body):
                data = json.dumps(body).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                try:
                    self.wfile.write(data)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the program has gone with its page

            def do_GET(self):
                # Held until the suite has a step; the page asks again after an idle answer.
                try:
                    step = outer._steps.get(timeout=5)
                except queue.Empty:
                    step = {"action": "idle"}
                self._reply(step)

            def do_POST(self):
                answer = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
                with outer._cond:
                    outer._answers[answer["id"]] = answer
                    outer._cond.notify_all()
                self._reply(None)

            def log_message(self, *args):
                pass

        self._httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._httpd.daemon_threads = True
        threading.Thread(target=self._httpd.serve_forever, daemon=True).start()
        fd, self.scenario = tempfile.mkstemp(prefix="zolan-page-driver-", suffix=".js")
        with os.fdopen(fd, "w", encoding="utf-8") as f, open(os.path.join(HERE, "page_driver.js"), encoding="utf-8") as js:
            f.write(f"const DRIVER = 'http://127.0.0.1:{self._httpd.server_address[1]}';\n"
                    f"const SETTINGS = {json.dumps(settings)};\n" + js.read())

    def do(self, action, timeout=30, **args):
        """Runs one step in the page; returns its value or raises with the page's error."""
        step_id = next(self._ids)
        self._steps.put({"id": step_id, "action": action, **args})
        deadline = time.monotonic() + timeout
        with self._cond:
            while step_id not in self._answers:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"the page never answered {action} {args}")
                self._cond.wait(left)
            answer = self._answers.pop(step_id)
        if not answer["ok"]:
            raise AssertionError(f"{action} {args}: {answer['error']}")
        return answer["value"]

    def close(self):
        self._httpd.shutdown()
        self._httpd.server_close()
        os.remove(self.scenario)


# ---- pixels ----------------------------------------------------------------------

class Picture:
    """An RGB screenshot: pixel(x, y) -> (r, g, b)."""

    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    def pixel(self, x, y):
        i = (int(y) * self.width + int(x)) * 3
        return tuple(self.data[i:i + 3])

    def region(self, x0, y0, x1, y1):
        """Every pixel of the rectangle [x0, x1) x [y0, y1), row by row."""
        return [self.pixel(x, y) for y in range(int(y0), int(y1)) for x in range(int(x0), int(x1))]

    def crop(self, x, y, width, height):
        rows = (self.data[((y + r) * self.width + x) * 3:((y + r) * self.width + x + width) * 3] for r in range(height))
        return Picture(width, height, b"".join(rows))


def grab(x, y, width, height):
    """The screen's pixels in a rectangle (root-window coordinates)."""
    out = subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "+repage", "-depth", "8",
                          "ppm:-"], check=True, capture_output=True).stdout
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", out)
    w, h = int(m.group(1)), int(m.group(2))
    return Picture(w, h, out[m.end():m.end() + w * h * 3])


def grab_marked(where, mark, timeout=20):
    """The box of a "mark" step's answer as the screen shows it in a frame the page drew after the mark.

    The frame has reached the X server once the window's top-left pixel has
    the mark's colour; two grabs in a row that agree show that none caught a
    frame half drawn. `where()` gives the window's (x, y, width, height) on
    the screen, or None. None if the window's size is no longer the one the
    page was laid out at (the page has to stand still and mark again)."""
    b = mark["box"]
    x, y, width, height = int(b["x"]), int(b["y"]), int(b["width"]), int(b["height"])
    colour = tuple(mark["colour"])
    deadline = time.monotonic() + timeout
    last = None
    while True:
        window = where()
        if window is None or window[2:] != (mark["width"], mark["height"]):
            return None
        shot = grab(window[0], window[1], x + width, y + height)
        box = shot.crop(x, y, width, height) if shot.pixel(0, 0) == colour else None
        if box is not None and last is not None and box.data == last.data:
            return box
        if time.monotonic() > deadline:
            raise AssertionError(f"the screen never showed the page's mark {colour} (it shows {shot.pixel(0, 0)})"
                                 if box is None else "the window's pixels never stood still")
        last = box


def composite(over, under):
    """`over` ((r, g, b, a), a from 0 to 1) painted on an opaque `under` (r, g, b)."""
    r, g, b, a = over
    return tuple(round(c * a + u * (1 - a)) for c, u in zip((r, g, b), under))


def luminance(rgb):
    def channel(c):
        c /= 255
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)
