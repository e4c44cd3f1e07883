# Sourced by run.sh and test.sh: installs Debian packages that are missing.

# fonts-inter, fonts-jetbrains-mono: the dashboard's fonts, compiled into the
# program; woff2: turns them into WOFF2 at build time (40 % of their size).
# libssl-dev: SHA-1 and base64 for the WebSocket handshake (already present
# beside libcurl4-openssl-dev).
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libboost1.81-dev libre2-dev
                libcurl4-openssl-dev libssl-dev libfmt-dev libpugixml-dev zlib1g-dev
                libbrotli-dev fonts-inter fonts-jetbrains-mono woff2)
# fonts-noto-color-emoji: the dashboard's icons in the browser tests' screenshots.
TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev bsdutils chromium fonts-noto-color-emoji
               clang-format)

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
