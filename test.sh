#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test: the unit and
# end-to-end tests under Clang's thread-safety analysis and ThreadSanitizer,
# the unit tests under AddressSanitizer and UndefinedBehaviorSanitizer, then
# all tests (browser tests included) on the release build. Ends with CTest's
# summary.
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
# Each stage's wall time, printed as the next one starts and at the end.
stage_start=$SECONDS
stage_name=""
stage() {
  [ -n "$stage_name" ] && echo "-- $stage_name: $((SECONDS - stage_start)) s"
  stage_name="$1"
  stage_start=$SECONDS
  [ -n "$1" ] && echo "== $1 =="
  return 0
}
trap 'stage ""' EXIT
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

stage "Format (.clang-format)"
find src tests bench fuzz -name node_modules -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format --dry-run --Werror

# One Clang build serves two checks: every GUARDED_BY and REQUIRES is
# verified at compile time (-Wthread-safety -Werror), and the unit and
# end-to-end tests run under ThreadSanitizer. A race fails the test that ran
# into it, in the test process or in the collector it started. Thread leaks
# are not reported: the intake's threads live as long as the process.
stage "Clang build: thread-safety analysis, ThreadSanitizer (unit and end-to-end tests)"
# The Kafka tests run in the other two stages only: librdkafka is not built
# with ThreadSanitizer, and its threads crash the sanitizer's runtime (a read
# of the zero page inside it) before a test can begin.
tsan_skip='Kafka|ForwarderTest'

CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANTA_TSAN=ON \
  -DORVANTA_BUILD_TESTS=ON -DORVANTA_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build-tsan
(cd build-tsan &&
  TSAN_OPTIONS="halt_on_error=1 report_thread_leaks=0 second_deadlock_stack=1" \
    ctest -L 'unit|e2e' -E "$tsan_skip" --output-on-failure -j "$jobs")

stage "Sanitizer build (unit tests)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANTA_SANITIZE=ON \
  -DORVANTA_BUILD_TESTS=ON -DORVANTA_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build-asan --target orvanta_unit_tests
(cd build-asan && ctest -L unit --output-on-failure -j "$jobs")

# Every libFuzzer target (ASan + UBSan) for 30 seconds on its stored corpus;
# a finding fails the run and leaves its input in build-fuzz/runs/. The
# longer campaign is `scripts/fuzz.sh campaign` (see docs/security.md).
stage "Fuzz smoke (libFuzzer, 30 s per target)"
CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DORVANTA_FUZZ=ON -DORVANTA_BUILD_TESTS=OFF \
  "${launcher[@]}" >/dev/null
cmake --build build-fuzz --target orvanta_fuzzers
FUZZ_JOBS=$(( jobs > 2 ? jobs : 2 )) scripts/fuzz.sh smoke 30

stage "Release build (all tests)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANTA_BUILD_TESTS=ON \
  -DORVANTA_BUILD_BENCH=ON "${launcher[@]}" >/dev/null
cmake --build build
cd build && ctest --output-on-failure -j "$jobs"
