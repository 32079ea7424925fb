#!/usr/bin/env bash
# Builds the acquisition program and starts it on the simulated board.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ ! -x build/release/ui/Valdorix ]; then
  echo "The acquisition program Valdorix was not built." >&2
  exit 1
fi
# On a desktop (DISPLAY or WAYLAND_DISPLAY) the window opens there; without one the
# program runs headless on the offscreen platform and says so on stderr.
# SIGINT or SIGTERM close it as its close button does (a measurement is stopped,
# unsaved data is dropped) and it exits 0.
exec build/release/ui/Valdorix "$@"
