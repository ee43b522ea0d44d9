#!/usr/bin/env bash
# tests/packaging/check_install.sh BUILD_DIR DEBIAN_ARCH
#
# Checks what a configured and built tree installs and packages, the way a
# service's build consumes it:
# 1. Installs the tree into a temporary prefix and builds and runs the
#    programs of tests/consumer (C and C++) against it twice, once through
#    find_package(dll_obj) and once through pkg-config.
# 2. Makes the tree's Debian packages and checks each one: its architecture
#    (DEBIAN_ARCH), dependencies and files (the runtime package holds the
#    library alone, in /usr/lib/<multiarch triplet>; the development package
#    the rest), the runtime package's shlibs file and ldconfig trigger, and
#    that lintian reports no error and no warning.
# 3. Unpacks both packages into a staging root (dpkg -x) and builds and runs
#    the programs against it the same two ways, pkg-config through
#    PKG_CONFIG_SYSROOT_DIR.
# 4. Makes the tarball, unpacks it and checks that pkg-config --define-prefix
#    finds its files where it was unpacked.
# A cross build's programs are built with the same toolchain file and run
# under its emulator.
set -euo pipefail

build=$(realpath "$1")
arch=$2
source_dir=$(realpath "$(dirname "$0")/../..")
# shellcheck source=tests/packaging/common.sh
source "$source_dir/tests/packaging/common.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cache_value() {
  sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}
toolchain=$(cache_value CMAKE_TOOLCHAIN_FILE)
# The directory Debian keeps the architecture's libraries in (dpkg-dev).
triplet=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null) \
  || { echo "FAILED: dpkg-architecture knows no $arch"; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
major=${version%%.*}

# consume PREFIX LABEL [SYSROOT]: builds and runs the consumer against the
# files under PREFIX, which SYSROOT (if given) holds as its /usr.
consume() {
  local prefix=$1 label=$2 sysroot=${3:-}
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
    PKG_CONFIG_LIBDIR=$pc_dir PKG_CONFIG_SYSROOT_DIR=$sysroot cmake "${args[@]}" >"$dir.log" \
      || { cat "$dir.log"; return 1; }
    cmake --build "$dir"
    ctest --test-dir "$dir" --output-on-failure
  done
}

# check_contents DEB GLOB...: DEB's files and links are those the globs
# match, each glob matching at least one.
check_contents() {
  local deb=$1
  shift
  local files entry pattern matched
  files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's,^\./,,')
  for entry in $files; do
    for pattern in "$@"; do
      # shellcheck disable=SC2053
      [[ $entry == $pattern ]] && continue 2
    done
    echo "FAILED: $(basename "$deb") holds $entry"
    return 1
  done
  for pattern in "$@"; do
    matched=0
    for entry in $files; do
      # shellcheck disable=SC2053
      [[ $entry == $pattern ]] && matched=1
    done
    if ((!matched)); then
      echo "FAILED: $(basename "$deb") holds no $pattern"
      return 1
    fi
  done
}

# check_field DEB FIELD VALUE
check_field() {
  local value
  value=$(dpkg-deb --field "$1" "$2")
  if [[ $value != "$3" ]]; then
    echo "FAILED: $(basename "$1") has $2: $value, not $3"
    return 1
  fi
}

# check_control_file DEB NAME CONTENT
check_control_file() {
  local content
  content=$(dpkg-deb --ctrl-tarfile "$1" | tar -xO "./$2")
  if [[ $content != "$3" ]]; then
    echo "FAILED: $(basename "$1")'s $2 file is \"$content\", not \"$3\""
    return 1
  fi
}

echo "== cmake --install into a temporary prefix"
cmake --install "$build" --prefix "$work/prefix"
check_pc_file "$work/prefix/lib/pkgconfig/dll_obj.pc" "$work/prefix" lib
check_no_mention "$work/prefix" "$build" "$source_dir"
consume "$work/prefix" install

echo "== Debian packages"
made=$(debian_packages "$build" "$work/deb")
mapfile -t debs <<<"$made"
runtime=${debs[0]} development=${debs[1]}
libdir=usr/lib/$triplet
for deb in "${debs[@]}"; do
  dpkg-deb --field "$deb"
  dpkg-deb --contents "$deb"
  check_field "$deb" Architecture "$arch"
  check_field "$deb" Version "$version"
done
check_field "$runtime" Package "libdll-obj$major"
check_field "$development" Package libdll-obj-dev
check_field "$development" Depends "libdll-obj$major (= $version)"
if ! [[ $(dpkg-deb --field "$runtime" Depends) =~ ^libc6\ \(\>=\ [0-9.]+\)$ ]]; then
  echo "FAILED: $(basename "$runtime") depends on $(dpkg-deb --field "$runtime" Depends), not libc6 (>= version)"
  exit 1
fi
check_contents "$runtime" "$libdir/libdll_obj.so.$major" "$libdir/libdll_obj.so.$version" \
  "usr/share/doc/libdll-obj$major/"{copyright,changelog.gz}
check_contents "$development" usr/include/dll_obj{.h,.hpp,_version.h} "$libdir/libdll_obj.so" \
  "$libdir/cmake/dll_obj/dll_obj"{Config,ConfigVersion,Targets,Targets-*}.cmake "$libdir/pkgconfig/dll_obj.pc" \
  usr/share/doc/libdll-obj-dev/{copyright,changelog.gz}
check_control_file "$runtime" shlibs "libdll_obj $major libdll-obj$major (>= $version)"
check_control_file "$runtime" triggers "activate-noawait ldconfig"
echo "== lintian"
lintian --fail-on error,warning --display-info "${debs[@]}"

echo "== both packages unpacked into a staging root"
for deb in "${debs[@]}"; do
  dpkg-deb --extract "$deb" "$work/root"
done
check_pc_file "$work/root/$libdir/pkgconfig/dll_obj.pc" /usr "lib/$triplet"
check_no_mention "$work/root" "$build" "$source_dir"
consume "$work/root/usr" package "$work/root"

echo "== tarball"
(cd "$build" && cpack -G TGZ -B "$work/tgz" >"$work/tgz.log") || { cat "$work/tgz.log"; exit 1; }
mkdir "$work/unpacked"
tar -xzf "$work"/tgz/*.tar.gz -C "$work/unpacked" --strip-components=1
check_pc_file "$work/unpacked/usr/lib/pkgconfig/dll_obj.pc" /usr lib
check_pkg_config "$work/unpacked/usr" --define-prefix
echo "== $(basename "$runtime"), $(basename "$development"): install, pass lintian and are consumed through find_package and pkg-config"
