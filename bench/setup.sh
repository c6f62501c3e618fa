#!/usr/bin/env bash
# Installs what the benchmarks need beyond the player's own packages
# (scripts/install-deps.sh): the Lua 5.4 and LuaJIT interpreters that
# interp_vs_lua.sh runs beside the event interpreter. Safe to run again.
set -euo pipefail
PKGS=(lua5.4 luajit)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
