#!/usr/bin/env bash
# Installs every Debian 12 package needed to build, test and run Orvid.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev lld
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libtbb-dev libhwy-dev
  libsqlite3-dev zlib1g-dev libdeflate-dev
  libpugixml-dev
  libjpeg62-turbo-dev libpng-dev libtiff-dev libheif-dev
  libjpeg-turbo-progs
  libraw20 libraw-dev
  liblensfun-data-v1
  qt6-base-dev qt6-translations-l10n libxcb1-dev libxcb-randr0-dev libgl-dev libegl-dev mesa-utils libgl1-mesa-dri
  xvfb xauth xdotool fonts-dejavu-core
  libopengl-dev libcurl4-openssl-dev libpcre2-dev libgif-dev liblcms2-dev
  libwebp-dev webp libavif-bin libjxl-tools libheif-examples
  libimage-exiftool-perl zip unzip python3
  locales
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -y
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
