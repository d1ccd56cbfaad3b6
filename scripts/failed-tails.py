#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Prints the end of each failed test's output from a ctest JUnit file.

CI shows only the end of a long log; this puts what a failed test said
next to the summary, where it is read.
  failed-tails.py JUNIT_FILE LABEL [LINES]
"""
import sys
import xml.etree.ElementTree as ET


def main() -> int:
    path, label = sys.argv[1], sys.argv[2]
    lines = int(sys.argv[3]) if len(sys.argv) > 3 else 12
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError) as error:
        print(f"{label}: no test report ({error})")
        return 0
    for case in root.iter("testcase"):
        if case.find("failure") is None and case.get("status") != "fail":
            continue
        out = (case.findtext("system-out") or "").rstrip().splitlines()
        print(f"-- {label}: {case.get('name')} failed; its last {min(lines, len(out))} lines:")
        for line in out[-lines:]:
            print(f"   {line}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
