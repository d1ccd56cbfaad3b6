#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Reads the running program through AT-SPI, as a screen reader does: on
every page of the sheet, every control that can take the focus must have a
name (its label, with the unit), and the painted headings must read as text.
Then the page keys, typed on the X display: Ctrl+PageDown and Ctrl+Tab
change the page from a drop-down too, and the new page's first control
gets the focus.

Usage: atspi_names.py LUMORA_BINARY  (on a private X display and session bus)
"""
import os
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

DEADLINE_S = 30
# Names a screen reader must say on each page (a drop-down's is its label,
# not its current item; two fields on a line each have their own).
EXPECTED_NAMES = {
    "Main panel": ["Next", "Screens", "Change period, hours", "Change period, minutes"],
    "Search settings": ["Keywords", "Smallest picture width", "height, pixels", "Network log"],
    "Downloaded images": ["Cache folder", "Max number of file in cache", "Downloads"],
    "My local images": ["Folders", "Associated keywords", "Colour scheme"],
    "Screen saver": ["Image change frequency", "Show time and date", "Lock screen folder"],
}
PAGE_MARKERS = {
    "Main panel": "Rotate",
    "Search settings": "Search Now",
    "Downloaded images": "Cache folder",
    "My local images": "Add Folder",
    "Screen saver": "Show time and date",
}


def find_app():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and "lumora" in (app.get_name() or "").lower():
            return app
    return None


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    for i in range(node.get_child_count()):
        yield from walk(node.get_child_at_index(i), depth + 1)


def states(node):
    return node.get_state_set()


def showing_focusable(app):
    out = []
    for n in walk(app):
        s = states(n)
        if s.contains(Atspi.StateType.FOCUSABLE) and s.contains(Atspi.StateType.SHOWING):
            out.append(n)
    return out


def describe(n):
    return "%s %r" % (n.get_role_name(), n.get_name())


def main():
    binary = sys.argv[1]
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
    log = open(os.path.join(os.environ.get("WORK", "/tmp"), "lumora.log"), "w")
    proc = subprocess.Popen([binary], env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        return check(proc)
    finally:
        proc.terminate()
        try:
            proc.wait(15)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def focused(app):
    Atspi.Accessible.clear_cache(app)
    return next((n for n in walk(app) if states(n).contains(Atspi.StateType.FOCUSED)
                 and n.get_role() != Atspi.Role.FRAME), None)


def current_page(app, names):
    """The page on screen: the one whose marker control is showing."""
    Atspi.Accessible.clear_cache(app)
    showing = {n.get_name() for n in showing_focusable(app)}
    return next((i for i, name in enumerate(names) if PAGE_MARKERS[name] in showing), None)


def focus_window():
    window = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Lumora$"],
                            capture_output=True, text=True).stdout.split()
    if window:
        subprocess.run(["xdotool", "windowfocus", "--sync", window[0]], check=False)


def key(keys):
    focus_window()
    subprocess.run(["xdotool", "key", "--clearmodifiers", keys], check=True)


def check_page_keys(app, tabs, names):
    """Ctrl+PageDown from the "Screens" drop-down, then Ctrl+Tab round the
    pages: each key changes the page and lands on its first control."""
    failures = []
    Atspi.Action.do_action(tabs[0], 0)
    wait_for("Main panel did not come back", lambda: current_page(app, names) == 0)
    screens = wait_for("no Screens drop-down", lambda: next(
        (n for n in showing_focusable(app) if n.get_role() == Atspi.Role.COMBO_BOX), None))
    # Tab to it, as a keyboard user does.
    for _ in range(30):
        f = focused(app)
        if f is not None and f.get_role() == Atspi.Role.COMBO_BOX:
            break
        key("Tab")
        time.sleep(0.2)
    else:
        f = focused(app)
        raise SystemExit("FAIL: Tab never reached the Screens drop-down (focus on %s)" % (describe(f) if f else None))
    first_controls = {"Search settings": "Keywords", "Main panel": "Next"}
    steps = [("ctrl+Next", 1)] + [("ctrl+Tab", (i + 2) % len(tabs)) for i in range(len(tabs) - 1)]
    for keys, page in steps:
        key(keys)
        end = time.monotonic() + 10
        while time.monotonic() < end and current_page(app, names) != page:
            time.sleep(0.2)
        if current_page(app, names) != page:
            failures.append("%s did not go to %r (page %r shown)" % (keys, names[page], current_page(app, names)))
            return failures
        expected = first_controls.get(names[page])
        if expected:
            time.sleep(0.3)
            f = focused(app)
            print("after %s: page %r, focus on %s" % (keys, names[page], describe(f) if f else None))
            if f is None or f.get_name() != expected:
                failures.append("after %s the focus is on %s, not on %r" %
                                (keys, describe(f) if f else "nothing", expected))
    return failures


def wait_for(what, fn):
    end = time.monotonic() + DEADLINE_S
    while time.monotonic() < end:
        value = fn()
        if value:
            return value
        time.sleep(0.3)
    raise SystemExit("FAIL: %s" % what)


def check(proc):
    app = wait_for("the program never showed up on the accessibility bus", find_app)
    tablist = wait_for(
        "no page tab list",
        lambda: next((n for n in walk(app) if n.get_role() == Atspi.Role.PAGE_TAB_LIST), None),
    )
    # The tab list also holds its scroll buttons; the pages are its page tabs.
    tabs = [t for t in (tablist.get_child_at_index(i) for i in range(tablist.get_child_count()))
            if t is not None and t.get_role() == Atspi.Role.PAGE_TAB]
    names = [t.get_name() for t in tabs]
    print("pages:", names)
    if len(tabs) != 5:
        raise SystemExit("FAIL: expected five pages, found %r" % names)

    failures = []
    checked = 0
    headings = set()
    for index, tab in enumerate(tabs):
        if not Atspi.Action.do_action(tab, 0):
            raise SystemExit("FAIL: cannot switch to page %r" % names[index])

        # A control only that page has tells that it is the one on screen.
        marker = PAGE_MARKERS[names[index]]

        def page_ready():
            Atspi.Accessible.clear_cache(app)
            return any(n.get_name() == marker for n in showing_focusable(app))

        wait_for("page %r did not come up (no %r on screen)" % (names[index], marker), page_ready)
        time.sleep(0.5)
        Atspi.Accessible.clear_cache(app)
        controls = showing_focusable(app)
        print("page %r: %d focusable controls" % (names[index], len(controls)))
        seen = set()
        for n in controls:
            checked += 1
            print("   ", describe(n))
            name = (n.get_name() or "").strip()
            seen.add(name)
            if not name:
                failures.append("%s: %s has no name" % (names[index], describe(n)))
        for expected in EXPECTED_NAMES[names[index]]:
            if expected not in seen:
                failures.append("%s: no control is named %r" % (names[index], expected))
        for n in walk(app):
            if n.get_role() == Atspi.Role.LABEL and states(n).contains(Atspi.StateType.SHOWING):
                headings.add(n.get_name())

    for heading in ("Wallpaper Preview", "Search images on the network", "Network report"):
        if heading not in headings:
            failures.append("the heading %r is not readable as text" % heading)
    if checked < 20:
        failures.append("only %d controls were found; the tree looks incomplete" % checked)
    failures += check_page_keys(app, tabs, names)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
