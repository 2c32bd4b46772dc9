#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the program needs.
# Quick and silent when everything is already there.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format
  # libraries the program links
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 qt6-qpa-plugins
  libjpeg62-turbo-dev libturbojpeg0-dev libpng-dev zlib1g-dev libgif-dev libwebp-dev libmd-dev
  libexif-dev libheif-dev libtiff-dev libjxl-dev libopencv-core-dev libopencv-imgproc-dev
  # text recognition: the library, English and the orientation data (the tesseract command
  # is the benchmark's yardstick)
  libtesseract-dev tesseract-ocr tesseract-ocr-eng tesseract-ocr-osd
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev qpdf poppler-utils xvfb xauth xdotool imagemagick netpbm
  valgrind webp
  fonts-dejavu-core desktop-file-utils appstream dpkg-dev file locales
  libheif-examples libtiff-tools libjxl-tools
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
echo "Installing: ${missing[*]}" >&2
$SUDO apt-get update -qq >/dev/null
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
