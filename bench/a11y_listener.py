#!/usr/bin/python3
"""Listens to every accessibility event on the session's AT-SPI bus, as a screen reader or a
GUI test tool does, so that applications send them: the load the benchmark's --a11y runs put
on a window. Counts what it hears; runs until stopped."""
import signal
import sys

import pyatspi

heard = 0


def on_event(event):
    global heard
    heard += 1


def stop(*_):
    print(f"events={heard}", file=sys.stderr)
    pyatspi.Registry.stop()


signal.signal(signal.SIGTERM, stop)
pyatspi.Registry.registerEventListener(on_event, "object:", "window:", "focus:")
pyatspi.Registry.start()
