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

echo "== threaded tests with ThreadSanitizer"
# Only the test programs labelled "threads": the library's and the core's
# threaded tests. The fuzz and UI folders are left out of this build.
scripts/build.sh build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVD_TSAN=ON -DVD_BENCH=OFF \
  "-DVD_COMPONENTS=testing;platform;sim;vd470pcie;machine;lib;core"
(cd build/tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -j "$jobs" -L threads)
