#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test: unit,
# end-to-end and browser tests, then the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer. Ends with CTest's summary.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
ensure_node
ensure_unpacked prometheus syslog-ng-core  # promtool, loggen

if [ -f tests/browser/package-lock.json ] && [ ! -d tests/browser/node_modules ]; then
  (cd tests/browser && npm ci --no-audit --no-fund --loglevel=error)
fi

jobs=$(nproc)

echo "== Format (.clang-format) =="
find src tests bench fuzz -name node_modules -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format --dry-run --Werror

echo "== Sanitizer build (unit tests) =="
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANTA_SANITIZE=ON \
  -DORVANTA_BUILD_TESTS=ON -DORVANTA_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan --target orvanta_unit_tests
(cd build-asan && ctest -L unit --output-on-failure -j "$jobs")

echo "== Release build (all tests) =="
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANTA_BUILD_TESTS=ON \
  -DORVANTA_BUILD_BENCH=ON >/dev/null
cmake --build build
cd build && ctest --output-on-failure -j "$jobs"
