#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian 12 packages Lumora needs to build, test and run.
# Idempotent: only missing packages are fetched. Works as root or through sudo.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # Qt 6 and the image codecs behind the image kit
  qt6-base-dev qt6-base-dev-tools qt6-image-formats-plugins qt6-qpa-plugins
  libjpeg62-turbo-dev libturbojpeg0-dev libpng-dev zlib1g-dev libopenjp2-7-dev
  # desktop services: GSettings, X11, D-Bus, network fetches of host caches
  # (libcurl's headers; the program opens libcurl.so.4 at its first fetch)
  libglib2.0-dev libglib2.0-bin libx11-dev libxext-dev libcurl4-openssl-dev
  # monitors of an X11 screen (RandR 1.5) and xrandr for the Xvfb tests
  libxrandr-dev x11-xserver-utils
  # SHA-1 of downloaded pictures (libcrypto's headers; opened at first use)
  libssl-dev
  gsettings-desktop-schemas cinnamon-desktop-data mate-desktop-common
  xfconf libxfconf-0-3 dbus dbus-x11
  # headless display for tests and for scripts/run on a machine without one
  xvfb xauth x11-utils x11-apps xdotool trayer imagemagick
  # the screen saver tests run the real XScreenSaver (as nobody, through setpriv)
  xscreensaver util-linux
  # the pages read through AT-SPI, as screen readers do, on a private bus
  at-spi2-core gir1.2-atspi-2.0 python3-gi
  # the background-layer wallpaper on Wayland: its helper's build; headless
  # sway and grim run it and the sway backend in the tests (two outputs, a
  # screenshot of each)
  libwayland-dev wayland-protocols sway swaybg grim
  # xsecurelock runs the saver as its saver module in the tests
  xsecurelock
  # loopback HTTPS/HTTP helpers and benchmark comparisons
  python3 xwallpaper feh
  # runs the recorded Plasma desktop scripts against stub desktops in the tests
  nodejs
  fonts-dejavu-core fontconfig
  # the dialog font (Arial's metrics), narrow enough that every label fits
  fonts-liberation
  # the installed program: launcher, metainfo and man page checks, the package
  desktop-file-utils appstream man-db dpkg-dev lintian
  # scripts/test --stress keeps every core busy while the tests run
  stress-ng
  # the package test gives its own network namespace a route to nowhere
  iproute2
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
