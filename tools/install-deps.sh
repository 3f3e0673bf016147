#!/usr/bin/env bash
# Installs the Debian 12 packages fennrel builds and tests with. Safe to run again.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git lld
  libgtest-dev libgmock-dev libbenchmark-dev
  gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu
  zlib1g-dev libtoml11-dev libfmt-dev libstb-dev nlohmann-json3-dev
  liblzma-dev libflac-dev libzstd-dev mame-tools python3 libxxhash-dev
  libpng-dev libjpeg62-turbo-dev libwebp-dev curl openssl
  libsdl2-dev xvfb xauth xdotool x11-utils openbox libgl1-mesa-dri libimgui-dev
  fonts-lato fonts-noto-core xdelta3 valgrind
  libvulkan-dev mesa-vulkan-drivers glslang-tools spirv-tools vulkan-validationlayers
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
