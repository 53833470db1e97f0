#!/usr/bin/python3
"""fake_browser.py LOG URL

A browser as far as the desktop sign-in needs one, installed as the
session's default handler for http and https: it loads the page, presses
its one button (submits the button's form), follows http redirects itself
and hands a link of any other scheme to the desktop with `gio open`, as a
browser does with talvoro://. What it saw goes to LOG as JSON lines.
"""
import html.parser
import json
import subprocess
import sys
import urllib.error
import urllib.parse
import urllib.request


class Page(html.parser.HTMLParser):
    """The heading, the forms with their fields, and the buttons of a page."""

    def __init__(self):
        super().__init__()
        self.heading, self.forms, self.buttons = "", [], []
        self._in = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "h1":
            self._in = "h1"
        elif tag == "form":
            self.forms.append({"action": a.get("action", ""), "method": a.get("method", "get").lower(), "fields": []})
        elif tag == "input" and self.forms and a.get("name"):
            self.forms[-1]["fields"].append((a["name"], a.get("value", "")))
        elif tag == "button":
            self._in = "button"
            self.buttons.append("")

    def handle_endtag(self, tag):
        if tag in ("h1", "button"):
            self._in = None

    def handle_data(self, data):
        if self._in == "h1":
            self.heading += data
        elif self._in == "button":
            self.buttons[-1] += data


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


def fetch(url, data=None, headers=None):
    """(status, Location or None, body) without following redirects."""
    opener = urllib.request.build_opener(NoRedirect)
    try:
        with opener.open(urllib.request.Request(url, data=data, headers=headers or {}), timeout=10) as r:
            return r.status, r.headers.get("Location"), r.read().decode("utf-8", "replace")
    except urllib.error.HTTPError as e:
        return e.code, e.headers.get("Location"), e.read().decode("utf-8", "replace")


def main(log_path, url):
    def log(**entry):
        with open(log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    log(opened=url)
    status, _, body = fetch(url)
    page = Page()
    page.feed(body)
    log(status=status, heading=page.heading.strip(), buttons=[b.strip() for b in page.buttons])
    if status != 200 or len(page.forms) != 1 or len(page.buttons) != 1:
        return 1
    form = page.forms[0]
    target = urllib.parse.urljoin(url, form["action"])
    data = urllib.parse.urlencode(form["fields"])
    if form["method"] == "post":
        status, location, _ = fetch(target, data.encode())
    else:
        status, location, _ = fetch(f"{target}?{data}")
    log(pressed=page.buttons[0].strip(), status=status, location=location)
    while location and urllib.parse.urlsplit(location).scheme in ("http", "https"):
        status, location, _ = fetch(urllib.parse.urljoin(target, location))
        log(status=status, location=location)
    if not location:
        return 1
    done = subprocess.run(["gio", "open", location], capture_output=True, text=True)
    log(handed_to_desktop=location, gio=done.returncode)
    return done.returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
