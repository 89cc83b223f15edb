#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with. Safe to run again:
# packages that are already present are left alone and apt is not touched.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  juce-modules-source juce-modules-source-data
  libboost-dev libboost-serialization-dev libboost-filesystem-dev libboost-system-dev
  librapidxml-dev libutfcpp-dev libpoco-dev libsqlite3-dev sqlite3 libgmm++-dev
  libflac-dev flac libfftw3-dev libsoxr-dev libssl-dev openssl
  libgtest-dev libgmock-dev libbenchmark-dev
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libfreetype-dev
  libfontconfig1-dev libasound2-dev libgl-dev libcurl4-openssl-dev
  clang-format clang libclang-rt-dev sox zip unzip xvfb xauth fonts-font-awesome python3 python3-numpy python3-scipy
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all ${#PACKAGES[@]} packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
