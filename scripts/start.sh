#!/usr/bin/env bash
# Starts Ambrel as built in build/release (nothing is installed or built here: scripts/run.sh
# does that first). Needs only the two programs, this folder and examples/demo, so a copy of
# them elsewhere starts the same demo.
#
#   scripts/start.sh           the demo (see scripts/run.sh)
#   scripts/start.sh --alone   Ambrel alone, in the current directory
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
ambrel=$root/build/release/app/ambrel

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

# A window needs a display; without one, run on a virtual one (look at it with a screenshot).
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  for number in $(seq 77 99); do
    [[ -e /tmp/.X11-unix/X$number || -e /tmp/.X$number-lock ]] || break
  done
  export DISPLAY=:$number
  Xvfb "$DISPLAY" -noreset -screen 0 1920x1080x24 >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 300); do [[ -e /tmp/.X11-unix/X$number ]] && break; sleep 0.1; done
  echo "No display found: Ambrel runs on the virtual display $DISPLAY."
fi

# Without a session bus the credential store would start one of its own that outlives the
# window: give Ambrel a bus that ends with it.
start_ambrel() {
  if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]] && command -v dbus-run-session >/dev/null; then
    dbus-run-session -- "$ambrel"
  else
    "$ambrel"
  fi
}

if [[ "${1:-}" == "--alone" ]]; then
  start_ambrel
  exit 0
fi

# Debian puts the broker in /usr/sbin, which is not on a normal user's PATH.
mosquitto=$(PATH=$PATH:/usr/sbin:/sbin command -v mosquitto || true)
if [[ -z "$mosquitto" ]]; then
  echo "mosquitto is not installed: the demo needs its broker (Debian package mosquitto)." >&2
  exit 1
fi

demo=$root/run/demo
mkdir -p "$demo"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
{
  echo "listener $port 127.0.0.1"
  echo "allow_anonymous true"
  echo "persistence false"
  # As root, mosquitto would switch to a user "mosquitto" that may not reach this folder.
  [[ $(id -u) -eq 0 ]] && echo "user root"
} >"$demo/mosquitto.conf"
"$mosquitto" -c "$demo/mosquitto.conf" >"$demo/mosquitto.log" 2>&1 &
broker=$!
pids+=($broker)
listening=false
for _ in $(seq 50); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    listening=true
    break
  fi
  kill -0 "$broker" 2>/dev/null || break
  sleep 0.1
done
if ! $listening; then
  echo "The demo broker did not start: nothing listens on 127.0.0.1:$port. It said:" >&2
  cat "$demo/mosquitto.log" >&2
  exit 1
fi

# 100 devices at 2 uplinks a second in all; the first one talks far more than a 1 % duty cycle
# allows, which the link statistics flag; the second sends CayenneLPP, the others text or bytes.
"$root/build/release/tools/ambrel-gateway-simulator" --port "$port" --rate 2 --devices 100 \
  --chatty 1 --lpp 1 >"$demo/simulator.log" 2>&1 &
pids+=($!)

printf '{\n\t"host": "127.0.0.1",\n\t"port": %d,\n\t"username": "",\n\t"password": "",\n\t"ssl": false,\n\t"ca_cert": "",\n\t"tls_cert": "",\n\t"tls_key": ""\n}' \
  "$port" >"$demo/Ambrel.json"
# A test plan for the simulator's devices (工具 → 测试计划…), and the payload codecs: CayenneLPP
# for the second device, a small JavaScript decoder for the text sensors (工具 → 负载解码器…).
cp "$root/examples/demo/demo-plan.yaml" "$root/examples/demo/text-sensor.js" "$demo/"
[[ -e "$demo/Ambrel.codecs.json" ]] || cp "$root/examples/demo/Ambrel.codecs.json" "$demo/"
echo "Demo broker on 127.0.0.1:$port; the simulator prints the downlinks it gets to $demo/simulator.log."
cd "$demo"
start_ambrel
