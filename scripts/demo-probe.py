#!/usr/bin/python3
"""Drives the demo's window as a person would, through the accessibility interface: waits for
the window, clicks "连接", waits until the table shows frames, then closes the window with
文件 → 退出. Exits 0 when frames were seen."""
import sys
import time

import pyatspi


def find(node, wanted, depth=0):
    if node is None or depth > 40:
        return None
    try:
        if wanted(node):
            return node
        for i in range(node.childCount):
            found = find(node.getChildAtIndex(i), wanted, depth + 1)
            if found is not None:
                return found
    except Exception:  # a node that went away while we looked
        return None
    return None


def ambrel():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and (app.name or "").lower() == "ambrel":
            return app
    return None


def wait_for(what, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = what()
        if found:
            return found
        time.sleep(0.25)
    return None


def press(app, name):
    button = find(app, lambda n: n.name == name and n.getRoleName() in ("push button", "menu item"))
    if button is None:
        return False
    try:
        button.queryAction().doAction(0)
    except Exception as error:
        # 退出 ends the process before it can answer the call: the press worked.
        if "disconnected" not in str(error):
            raise
    return True


def rows(app):
    label = find(app, lambda n: (n.name or "").startswith("表格 ") and n.name.endswith(" 行"))
    if label is None:
        return 0
    return int(label.name[3:-2].replace(",", ""))


app = wait_for(ambrel, 120)
if app is None:
    sys.exit("the window did not appear")
if not wait_for(lambda: press(app, "连接"), 30):
    sys.exit("no 连接 button")
seen = wait_for(lambda: rows(app) > 0, 30)
print(f"rows in the table: {rows(app)}")
if not wait_for(lambda: press(app, "退出"), 10):
    sys.exit("no 退出 menu entry")
sys.exit(0 if seen else "no frame reached the table")
