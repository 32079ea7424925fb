#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, the fuzz smoke runs,
# then the whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
jobs=$(nproc)

echo "== build and test (RelWithDebInfo)"
scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd build/release && ctest --output-on-failure -j "$jobs")

echo "== fuzz smoke runs"
scripts/fuzz-smoke.sh

echo "== build and test with ASan + UBSan"
scripts/build.sh build/asan -DCMAKE_BUILD_TYPE=Debug -DVD_SANITIZE=ON -DVD_BENCH=OFF
(cd build/asan && ctest --output-on-failure -j "$jobs")
