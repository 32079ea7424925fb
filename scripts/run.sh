#!/usr/bin/env bash
# Builds the acquisition program and starts it on the simulated board.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ ! -x build/release/ui/Valdorix ]; then
  echo "The acquisition program Valdorix is not built yet: there is no ui/ in this tree." >&2
  exit 1
fi
exec build/release/ui/Valdorix "$@"
