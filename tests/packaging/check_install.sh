#!/usr/bin/env bash
# tests/packaging/check_install.sh BUILD_DIR DEBIAN_ARCH
#
# Checks what a configured and built tree installs, the way a service's build
# consumes it. Installs the tree into a temporary prefix, then builds and runs
# the programs of tests/consumer (C and C++) against it twice, once through
# find_package(dll_obj) and once through pkg-config. Then makes the tree's
# Debian package, checks that its architecture is DEBIAN_ARCH, unpacks it and
# builds and runs the program against the unpacked files the same two ways.
# A cross build's consumer is built with the same toolchain file and runs
# under its emulator.
set -euo pipefail

build=$(realpath "$1")
arch=$2
source_dir=$(realpath "$(dirname "$0")/../..")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cache_value() {
  sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}
toolchain=$(cache_value CMAKE_TOOLCHAIN_FILE)

# consume PREFIX LABEL: builds and runs the consumer against PREFIX.
consume() {
  local prefix=$1 label=$2
  local config pc_dir
  config=$(dirname "$(find "$prefix" -name dll_objConfig.cmake)")
  pc_dir=$(dirname "$(find "$prefix" -name dll_obj.pc)")
  local via
  for via in find_package pkg-config; do
    local dir=$work/consumer-$label-$via
    local args=(-S "$source_dir/tests/consumer" -B "$dir" -G Ninja -DDLL_OBJ_CONSUMER_VIA="$via")
    if [[ -n $toolchain ]]; then
      args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
    fi
    if [[ $via == find_package && -n $toolchain ]]; then
      # A cross toolchain confines package searches to the target's sysroot,
      # so the package's directory is given.
      args+=(-Ddll_obj_DIR="$config")
    elif [[ $via == find_package ]]; then
      args+=(-DCMAKE_PREFIX_PATH="$prefix")
    fi
    echo "== consumer via $via against the $label"
    PKG_CONFIG_LIBDIR=$pc_dir cmake "${args[@]}" >"$dir.log" || { cat "$dir.log"; return 1; }
    cmake --build "$dir"
    ctest --test-dir "$dir" --output-on-failure
  done
}

echo "== cmake --install into a temporary prefix"
cmake --install "$build" --prefix "$work/prefix"
consume "$work/prefix" install

echo "== Debian package"
(cd "$build" && cpack -G DEB -B "$work/deb")
deb=$(find "$work/deb" -maxdepth 1 -name '*.deb')
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"
package_arch=$(dpkg-deb --field "$deb" Architecture)
if [[ $package_arch != "$arch" ]]; then
  echo "FAILED: $deb is for $package_arch, not $arch"
  exit 1
fi
dpkg-deb --extract "$deb" "$work/root"
consume "$work/root/usr" package
echo "== $(basename "$deb"): installs and is consumed through find_package and pkg-config"
