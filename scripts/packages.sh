# Sourced by run.sh and test.sh: installs Debian packages that are missing.

# fonts-inter, fonts-jetbrains-mono: the dashboard's fonts, compiled into the
# program; woff2: turns them into WOFF2 at build time (40 % of their size).
# libzstd-dev: closed journal segments; libhyperscan-dev: searching them;
# libjs-chart.js: the History view's chart, compiled into the program;
# libssl-dev: TLS syslog, and SHA-1 and base64 for the WebSocket handshake.
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libboost1.81-dev libre2-dev
                libcurl4-openssl-dev libfmt-dev libpugixml-dev zlib1g-dev libbrotli-dev
                fonts-inter fonts-jetbrains-mono woff2 libzstd-dev libhyperscan-dev
                libjs-chart.js librdkafka-dev libssl-dev)
# fonts-noto-color-emoji: the dashboard's icons in the browser tests' screenshots.
# zstd: tests read a closed segment back with zstdcat. libsqlite3-dev and
# ripgrep: the history benchmarks' peers.
TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev bsdutils chromium fonts-noto-color-emoji
               clang-format zstd libsqlite3-dev ripgrep openssl)

# ensure_packages NAME...: installs the named packages that dpkg does not
# report as installed; runs apt-get update only when something is missing.
ensure_packages() {
  local missing=()
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# ensure_node: Node.js and npm for the browser tests. Some machines carry a
# Node.js build that bundles npm, so look for the commands, not the packages.
ensure_node() {
  command -v node >/dev/null && command -v npm >/dev/null && return 0
  ensure_packages nodejs npm
}

# ensure_unpacked PACKAGE...: each package's files unpacked under
# build-tools/ (git-ignored), not installed: prometheus would start its
# server, and syslog-ng conflicts with the system's logger. The tests take
# promtool and loggen from there.
ensure_unpacked() {
  local dir=build-tools
  local p tmp
  for p in "$@"; do
    [ -e "$dir/.unpacked-$p" ] && continue
    tmp=$(mktemp -d)
    if ! (cd "$tmp" && apt-get download "$p" >/dev/null 2>&1); then
      local sudo=""
      [ "$(id -u)" -ne 0 ] && sudo="sudo"
      $sudo apt-get update -qq
      (cd "$tmp" && apt-get download "$p" >/dev/null)
    fi
    mkdir -p "$dir"
    dpkg-deb -x "$tmp"/*.deb "$dir"
    touch "$dir/.unpacked-$p"
    rm -rf "$tmp"
  done
}
