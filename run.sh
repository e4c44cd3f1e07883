#!/usr/bin/env bash
# Installs what the build needs, builds the collector (Release) and starts it
# with its defaults: syslog on UDP 514, dashboard on port 3000, journal
# "logs.log" in the working directory. Environment variables pass through.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}"

options=(-DCMAKE_BUILD_TYPE=Release)
# A first configuration builds only the collector; test.sh turns the rest on.
[ -f build/CMakeCache.txt ] || options+=(-DORVANTA_BUILD_TESTS=OFF -DORVANTA_BUILD_BENCH=OFF)
cmake -S . -B build -G Ninja "${options[@]}" >/dev/null
cmake --build build --target orvanta
exec ./build/orvanta
