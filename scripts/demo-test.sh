#!/usr/bin/env bash
# The demo as a new user meets it: scripts/run.sh started by a user who is not root, with a
# normal user's PATH and on a virtual display. Once with a session bus: the window is driven
# through the accessibility interface (连接, frames in the table, 文件 → 退出). Once without:
# the window is closed, and nothing the script started may be left running.
# As root it runs as a user of its own, made for it, who owns the checkout meanwhile.
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$PWD
scripts/build.sh release >/dev/null

fail() {
  echo "demo test: $*" >&2
  exit 1
}

mkdir -p "$checkout/run"
owner=$(stat -c %u:%g "$checkout")
display=:$((120 + RANDOM % 50))
display_pid=
as_user=()
user=$(id -un)
cleanup() {
  [[ -n "$display_pid" ]] && kill "$display_pid" 2>/dev/null || true
  if [[ $(id -u) -eq 0 ]]; then
    pkill -u "$user" 2>/dev/null || true
    chown -R "$owner" "$checkout"
  fi
}
trap cleanup EXIT
if [[ $(id -u) -eq 0 ]]; then
  user=ambrel-demo
  id -u "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$user"
  chown -R "$user:" "$checkout"
  as_user=(runuser -u "$user" --)
fi
home=$(getent passwd "$user" | cut -d: -f6)
plain_env=(env -i HOME="$home" USER="$user" PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8
  DISPLAY="$display")

Xvfb "$display" -screen 0 1920x1080x24 >/dev/null 2>&1 &
display_pid=$!
for _ in $(seq 50); do DISPLAY=$display xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

leftovers() {
  sleep 2
  pgrep -u "$user" -a | grep -v -e pgrep -e demo-test || true
}

echo "== the demo with a session bus: connect and see frames"
"${as_user[@]}" "${plain_env[@]}" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
  dbus-run-session -- bash -c "scripts/run.sh >$checkout/run/demo-run.log 2>&1 &
    status=0; timeout 180 scripts/demo-probe.py || status=\$?; wait; exit \$status" ||
  fail "the demo showed no frame: $(cat $checkout/run/demo-run.log 2>/dev/null)"
[[ -z "$(leftovers)" ]] || fail "left running: $(leftovers)"

echo "== the demo without a session bus: nothing left running after the window closes"
"${as_user[@]}" "${plain_env[@]}" scripts/run.sh >$checkout/run/demo-run.log 2>&1 &
run_pid=$!
window=$(DISPLAY=$display timeout 120 xdotool search --sync --name '^Ambrel$' | head -1) ||
  fail "no window appeared: $(cat $checkout/run/demo-run.log)"
sleep 1
DISPLAY=$display xdotool windowfocus --sync "$window" key --clearmodifiers ctrl+q
timeout 30 tail --pid="$run_pid" -f /dev/null || fail "the demo did not end with its window"
[[ -z "$(leftovers)" ]] || fail "left running: $(leftovers)"
echo "demo test passed"
