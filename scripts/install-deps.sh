#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent: it
# asks apt only for what is missing, and refreshes the package lists at most
# once per run.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache git
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libssl-dev openssl libcurl4-openssl-dev
  zlib1g-dev libzstd-dev libpng-dev libjpeg62-turbo-dev libtinygltf-dev
  libsdl2-dev xvfb libx11-dev
  libspdlog-dev libfmt-dev libeigen3-dev
  libbullet-dev
  clang libclang-rt-14-dev clang-16 libclang-rt-16-dev
  libvulkan-dev mesa-vulkan-drivers vulkan-validationlayers
  spirv-tools
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Node.js drives the shader parsing checks; any install that provides node and
# npm will do (the machine may carry a newer one than Debian's).
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if [ "${#missing[@]}" -gt 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  echo "installing: ${missing[*]}"
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The shader checks' npm packages, pinned by tools/shader-check/package-lock.json.
shader_check_dir="$(cd "$(dirname "$0")/.." && pwd)/tools/shader-check"
if [ -f "$shader_check_dir/package-lock.json" ] &&
   { [ ! -f "$shader_check_dir/node_modules/wesl/package.json" ] ||
     [ ! -f "$shader_check_dir/node_modules/wgsl_reflect/package.json" ]; }; then
  (cd "$shader_check_dir" && npm ci --no-audit --no-fund)
fi
