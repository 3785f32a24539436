#!/usr/bin/env bash
# Installs what is missing, builds, and starts Ambrel.
#
#   scripts/run.sh           the demo: a local mosquitto on loopback, the gateway simulator
#                            publishing uplinks to it, and Ambrel in run/demo, whose Ambrel.json
#                            points at that broker: click "连接" and frames arrive. Closing the
#                            window stops the broker and the simulator.
#   scripts/run.sh --alone   Ambrel alone, in the current directory (where it keeps Ambrel.json).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" release
ambrel=$root/build/release/app/ambrel

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

# A window needs a display; without one, run on a virtual one (look at it with a screenshot).
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  export DISPLAY=:77
  Xvfb "$DISPLAY" -screen 0 1920x1080x24 >/dev/null 2>&1 &
  pids+=($!)
  sleep 1
  echo "No display found: Ambrel runs on the virtual display $DISPLAY."
fi

if [[ "${1:-}" == "--alone" ]]; then
  "$ambrel"
  exit 0
fi

demo=$root/run/demo
mkdir -p "$demo"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$demo/mosquitto.conf" <<CONF
listener $port 127.0.0.1
allow_anonymous true
persistence false
user root
CONF
mosquitto -c "$demo/mosquitto.conf" >"$demo/mosquitto.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

"$root/build/release/tools/ambrel-gateway-simulator" --port "$port" --rate 5 \
  >"$demo/simulator.log" 2>&1 &
pids+=($!)

printf '{\n\t"host": "127.0.0.1",\n\t"port": %d,\n\t"username": "",\n\t"password": "",\n\t"ssl": false,\n\t"ca_cert": "",\n\t"tls_cert": "",\n\t"tls_key": ""\n}' \
  "$port" >"$demo/Ambrel.json"
echo "Demo broker on 127.0.0.1:$port; the simulator prints the downlinks it gets to $demo/simulator.log."
cd "$demo"
"$ambrel"
