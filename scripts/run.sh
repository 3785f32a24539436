#!/usr/bin/env bash
# Installs what is missing, builds, and starts Ambrel in the current directory (where it keeps
# Ambrel.json).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" release
exec "$root/build/release/app/ambrel"
