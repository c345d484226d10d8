#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, only those missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  libssl-dev libsecp256k1-dev
  libdb5.3++-dev db5.3-util
  libleveldb-dev libsnappy-dev
  libboost-thread-dev libboost-filesystem-dev libboost-program-options-dev
  libboost-iostreams-dev libboost-system-dev libboost-dev
  nlohmann-json3-dev libminiupnpc-dev
  qtbase5-dev qttools5-dev qttools5-dev-tools libqt5svg5-dev
  xvfb xauth openbox trayer desktop-file-utils xdotool
  fonts-open-sans fonts-league-spartan fonts-dejavu-core fonts-liberation2
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  python3 curl openssl iproute2 procps
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
