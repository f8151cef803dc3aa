#!/usr/bin/env bash
# Installs the Debian packages that the build, the app and the tests need; does nothing when they
# are all there.
set -euo pipefail

packages=(
    build-essential cmake pkg-config
    libgtk-4-dev libwebkitgtk-6.0-dev libsoup-3.0-dev libglib2.0-dev libsqlite3-dev libjson-glib-dev
    googletest libgtest-dev
    glib-networking libgl1-mesa-dri xvfb xauth tzdata fonts-dejavu-core
    dbus-daemon dbus-x11 at-spi2-core
    weston xwayland libx11-dev libxtst-dev
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
