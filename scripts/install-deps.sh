#!/usr/bin/env bash
# Installs the Debian packages the player needs to build, run and test.
# Safe to run again: only missing packages are installed.
set -euo pipefail
PKGS=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libsdl2-dev libpixman-1-dev libfreetype-dev libfontconfig-dev
  fonts-ipafont-gothic fonts-noto-cjk
  zlib1g-dev libpng-dev libjpeg-dev libtiff-dev
  libogg-dev libvorbis-dev libopus-dev libopusfile-dev libtheora-dev
  liblz4-dev libboost-regex-dev libcurl4-openssl-dev
  libfluidsynth-dev timgm6mb-soundfont libespeak-ng-dev
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  xvfb xdotool openbox
)
find_missing() {
  missing=()
  for p in "${PKGS[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
}
find_missing
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
# Two of the project's commands started together (the sample and the tests,
# in two terminals) would meet on the package lock, and the second install
# would fail at once. One install at a time: the second waits for the first
# and then installs only what is still missing.
exec 9>"${TMPDIR:-/tmp}/zelkplayer-install-deps.lock"
if ! flock -n 9; then
  echo "install-deps: another install of the player's packages is running; waiting for it to finish ..." >&2
  flock 9
  find_missing
  if [ ${#missing[@]} -eq 0 ]; then
    exit 0
  fi
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# Another program's install (a desktop's updater, say) holds apt's own lock:
# apt waits for it up to ten minutes, saying so, instead of failing at once.
apt_wait=(-o DPkg::Lock::Timeout=600)
if ! $SUDO apt-get "${apt_wait[@]}" update -qq; then
  echo "install-deps: apt-get update failed (see above)" >&2
  exit 1
fi
$SUDO apt-get "${apt_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}"
