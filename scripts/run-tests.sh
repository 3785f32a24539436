#!/usr/bin/env bash
# Runs a build's tests with the services they use: a private D-Bus session (for the
# credential store) and Qt's offscreen platform. Tests that need a broker start their own, on
# ports of their own, so they share nothing: two at a time per core, as many of them wait on
# the network or a timer (on two cores a suite takes two thirds of the time it takes two at a
# time).
set -euo pipefail
dir=${1:-build/release}
export QT_QPA_PLATFORM=offscreen
exec dbus-run-session -- ctest --test-dir "$dir" --output-on-failure -j $((2 * $(nproc)))
