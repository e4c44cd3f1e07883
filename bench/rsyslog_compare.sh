#!/usr/bin/env bash
# Side-by-side intake benchmark against rsyslog (see rsyslog_compare.py):
#   bench/rsyslog_compare.sh [--rounds N] [--modes tcp,tcp-octet,udp,udp-50k]
# Builds the collector and the load generator (Release), then runs three
# interleaved rounds per mode and target and prints one table. Takes a few
# minutes; run it on a quiet machine. Not part of test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" libbenchmark-dev libgtest-dev libgmock-dev python3
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target orvanta syslog_load
exec python3 bench/rsyslog_compare.py "$@"
