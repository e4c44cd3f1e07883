#!/usr/bin/env bash
# The end-to-end tests against a collector built with AddressSanitizer and
# UndefinedBehaviorSanitizer: a bad read, a leak or undefined behaviour in
# the real binary fails the test that ran into it. (./test.sh runs the unit
# tests under these sanitizers and the end-to-end tests under
# ThreadSanitizer; this adds the third pairing, which takes a build of its
# own and some minutes, so it is kept out of the CI run.)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
ensure_unpacked prometheus syslog-ng-core  # promtool, loggen
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANTA_SANITIZE=ON \
  -DORVANTA_BUILD_TESTS=ON -DORVANTA_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build-asan --target orvanta e2e_test e2e_ops_test
cd build-asan && ctest -L e2e --output-on-failure -j "$(nproc)"
