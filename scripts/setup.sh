#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with. Safe to run again:
# packages that are already present are left alone and apt is not touched.
# With --i386 it also adds the i386 architecture and the packages the 32-bit
# engine builds with (scripts/build32.sh); with --real-host, Ardour, the real host
# scripts/real-host.sh plays the plug-in in (about 53 MB installed, 68 packages
# without recommends), with xwd and xdotool to capture and drive its GUI on a
# virtual display (real-host.sh --screenshot); with --reference, FluidSynth and the Debian General MIDI
# soundfont, the sample player the render timing and the realism report set ours
# beside.
set -euo pipefail
I386=0
REAL_HOST=0
REFERENCE=0
for option in "$@"; do
  case "$option" in
  --i386) I386=1 ;;
  --real-host) REAL_HOST=1 ;;
  --reference) REFERENCE=1 ;;
  esac
done

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git lld patch
  juce-modules-source juce-modules-source-data
  libboost-dev libboost-serialization-dev libboost-filesystem-dev libboost-system-dev
  librapidxml-dev libutfcpp-dev libpoco-dev libsqlite3-dev sqlite3 libgmm++-dev
  libflac-dev flac libfftw3-dev libsoxr-dev libssl-dev openssl
  libgtest-dev libgmock-dev libbenchmark-dev
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxtst-dev libpng-dev libfreetype-dev
  libfontconfig1-dev libasound2-dev libgl-dev libcurl4-openssl-dev
  clang-format clang clang-tools libclang-rt-dev sox zip unzip xvfb xauth fonts-font-awesome fonts-dejavu-core python3-fonttools python3 python3-numpy python3-scipy
  python3-matplotlib
)

# qemu-user runs the 32-bit programs where the kernel cannot.
I386_PACKAGES=(g++-multilib libflac-dev:i386 libfftw3-dev:i386 qemu-user)
if [ "$I386" = 1 ]; then PACKAGES+=("${I386_PACKAGES[@]}"); fi
if [ "$REAL_HOST" = 1 ]; then PACKAGES+=(ardour x11-apps xdotool python3-pil); fi
if [ "$REFERENCE" = 1 ]; then PACKAGES+=(fluidsynth fluid-soundfont-gm); fi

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

# Another package manager may hold the locks (unattended upgrades do for minutes
# right after a boot): setup waits for them up to LOCK_TIMEOUT seconds in all, the
# update and the install together, and says so once. apt waits for dpkg's lock
# itself (DPkg::Lock::Timeout, the time left); the package lists' lock it takes for
# an update it does not wait for (apt 2.6), so an update refused for a lock is made
# again every 2 seconds until the bound. apt speaks the caller's language: it runs
# in the C locale, so that its messages read as they are looked for here.
LOCK_TIMEOUT="${SETUP_LOCK_TIMEOUT:-900}"
deadline=$((SECONDS + LOCK_TIMEOUT))
said_waiting=0
say_waiting() {
  if [ "$said_waiting" = 0 ]; then
    echo "setup: another package manager holds its lock; waiting for it up to $LOCK_TIMEOUT s"
    said_waiting=1
  fi
}
apt_c() {
  $SUDO env -u LANGUAGE LC_ALL=C DEBIAN_FRONTEND=noninteractive apt-get "$@"
}
apt_get() {
  local log status left
  log="$(mktemp)"
  # apt waits for dpkg's lock without a word at -qq: ask first whether it is held.
  apt_c -qq check >"$log" 2>&1 || true
  if grep -q "Could not get lock" "$log"; then say_waiting; fi
  while :; do
    status=0
    left=$((deadline - SECONDS))
    [ "$left" -gt 0 ] || left=0
    apt_c -o DPkg::Lock::Timeout="$left" "$@" 2>"$log" || status=$?
    if [ "$status" = 0 ] || ! grep -q "Could not get lock" "$log" || [ "$SECONDS" -ge "$deadline" ]; then break; fi
    say_waiting
    sleep 2
  done
  cat "$log" >&2
  rm -f "$log"
  return "$status"
}

echo "setup: installing ${missing[*]}"
if [ "$I386" = 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
