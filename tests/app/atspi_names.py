#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Reads the running program through AT-SPI, as a screen reader does: on
every page of the sheet, every control that can take the focus must have a
name, and the painted headings must read as text.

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
        for n in controls:
            checked += 1
            print("   ", describe(n))
            if not (n.get_name() or "").strip():
                failures.append("%s: %s has no name" % (names[index], describe(n)))
        for n in walk(app):
            if n.get_role() == Atspi.Role.LABEL and states(n).contains(Atspi.StateType.SHOWING):
                headings.add(n.get_name())

    for heading in ("Wallpaper Preview", "Search images on the network", "Network report"):
        if heading not in headings:
            failures.append("the heading %r is not readable as text" % heading)
    if checked < 20:
        failures.append("only %d controls were found; the tree looks incomplete" % checked)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
