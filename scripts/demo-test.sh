#!/usr/bin/env bash
# The demo as a new user meets it: the demo started by a user who is not root, with a normal
# user's PATH and on a virtual display. Once with a session bus: the window is driven through
# the accessibility interface (连接, frames in the table, 文件 → 退出). Once without: the window
# is closed, and nothing the script started may be left running.
# The user runs a copy of what the demo needs (the two programs, scripts/ and examples/demo) in
# a folder of its own, so the checkout may lie anywhere, in a folder nobody else can enter too.
# As root it runs as a user of its own, made for it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh release ambrel ambrel-gateway-simulator >/dev/null

fail() {
  echo "demo test: $*" >&2
  exit 1
}

display=
for number in $(seq 120 170); do
  [[ -e /tmp/.X11-unix/X$number || -e /tmp/.X$number-lock ]] || { display=:$number; break; }
done
[[ -n "$display" ]] || { echo "demo test: no free display number from 120 to 170" >&2; exit 1; }
display_pid=
as_user=()
user=$(id -un)
if [[ $(id -u) -eq 0 ]]; then
  user=ambrel-demo
  id -u "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$user"
  as_user=(runuser -u "$user" --)
fi
stage=$(mktemp -d /tmp/ambrel-demo.XXXXXX)
cleanup() {
  [[ -n "$display_pid" ]] && kill "$display_pid" 2>/dev/null || true
  [[ $(id -u) -eq 0 ]] && { pkill -u "$user" 2>/dev/null || true; }
  rm -rf "$stage"
}
trap cleanup EXIT
mkdir -p "$stage/build/release/app" "$stage/build/release/tools" "$stage/examples" "$stage/run"
cp -r scripts "$stage/"
cp -r examples/demo "$stage/examples/"
cp build/release/app/ambrel "$stage/build/release/app/"
cp build/release/tools/ambrel-gateway-simulator "$stage/build/release/tools/"
chmod 755 "$stage"
[[ $(id -u) -eq 0 ]] && chown -R "$user:" "$stage"
log=$stage/run/demo-run.log
home=$(getent passwd "$user" | cut -d: -f6)
plain_env=(env -i HOME="$home" USER="$user" PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8
  DISPLAY="$display")
"${as_user[@]}" test -x "$stage/scripts/start.sh" ||
  fail "the user $user cannot reach $stage (is /tmp mounted noexec?)"

# -noreset: by default the server resets when its last client leaves (the readiness probe
# below), and a connection made during that reset is refused.
Xvfb "$display" -noreset -screen 0 1920x1080x24 >"$stage/run/xvfb.log" 2>&1 &
display_pid=$!
# A first start after the fonts were installed may take seconds.
for _ in $(seq 300); do DISPLAY=$display xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
DISPLAY=$display xdotool getdisplaygeometry >/dev/null 2>&1 ||
  fail "the virtual display $display did not start: $(cat "$stage/run/xvfb.log")"

leftovers() {
  sleep 2
  pgrep -u "$user" -a | grep -v -e pgrep -e demo-test || true
}

echo "== the demo with a session bus: connect and see frames"
"${as_user[@]}" "${plain_env[@]}" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
  dbus-run-session -- bash -c "cd $stage && scripts/start.sh >$log 2>&1 &
    status=0; timeout 180 $stage/scripts/demo-probe.py || status=\$?; wait; exit \$status" ||
  fail "the demo showed no frame: $(cat "$log" 2>/dev/null)"
[[ -z "$(leftovers)" ]] || fail "left running: $(leftovers)"

echo "== the demo without a session bus: nothing left running after the window closes"
"${as_user[@]}" "${plain_env[@]}" "$stage/scripts/start.sh" >"$log" 2>&1 &
run_pid=$!
window=$(DISPLAY=$display timeout 120 xdotool search --sync --name '^Ambrel$' | head -1) ||
  fail "no window appeared: $(cat "$log")"
sleep 1
DISPLAY=$display xdotool windowfocus --sync "$window" key --clearmodifiers ctrl+q
timeout 30 tail --pid="$run_pid" -f /dev/null || fail "the demo did not end with its window"
[[ -z "$(leftovers)" ]] || fail "left running: $(leftovers)"
echo "demo test passed"
