#!/usr/bin/env bash
# Installs what is missing, builds, and starts Ambrel.
#
#   scripts/run.sh           the demo: a local mosquitto on loopback, the gateway simulator
#                            publishing uplinks to it, and Ambrel in run/demo, whose Ambrel.json
#                            points at that broker: click "连接" and frames arrive. Closing the
#                            window stops the broker, the simulator and whatever else this
#                            script started.
#   scripts/run.sh --alone   Ambrel alone, in the current directory (where it keeps Ambrel.json).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
# Only what the demo runs: the window and the simulator, not the tests and benchmarks.
"$root/scripts/build.sh" release ambrel ambrel-gateway-simulator
exec "$root/scripts/start.sh" "$@"
