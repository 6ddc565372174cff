#!/usr/bin/env bash
# Installs what Tabrimont needs to build, test and run on Debian 12 (run as root or with sudo).
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config git
          qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev libzip-dev
          acpica-tools fonts-noto-cjk python3)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
