#!/usr/bin/env bash
# tests/packaging/check_embedded_build.sh [WORK_DIR]
#
# The library built as an embedded build system (Buildroot, Yocto) builds it,
# in WORK_DIR (default build/embedded), with no emulator on the PATH:
# 1. With a toolchain file of the kind such systems write: the powerpc cross
#    compilers, a sysroot and the find-root modes, nothing of this project's,
#    and Yocto's name for the processor, ppc.
#    Tests, examples and benchmarks off, installed under /usr into a staging
#    directory with DESTDIR. Checks the staged tree: the library is 32-bit
#    PowerPC with the SONAME libdll_obj.so.<major> and the dynamic interface
#    of its header, needing no glibc newer than the oldest supported one
#    (tests/packaging/check_dynamic_interface.cmake); the headers, the CMake
#    package and dll_obj.pc are there and name no build, staging or sysroot
#    directory; pkg-config finds them through PKG_CONFIG_SYSROOT_DIR.
# 2. The same toolchain file naming a processor cmake/oldest_glibc.cmake does
#    not know: configuring warns, and the library builds linked plainly,
#    needing the build glibc's libdl functions (GLIBC_2.34).
# 3. This project's toolchain file (cmake/powerpc-linux-gnu.cmake): the
#    library alone configures without the emulator; with the tests on,
#    configuring stops and says why.
set -euo pipefail

source_dir=$(realpath "$(dirname "$0")/../..")
# shellcheck source=tests/packaging/common.sh
source "$source_dir/tests/packaging/common.sh"
work=${1:-$source_dir/build/embedded}
rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")

PATH=$(path_without "$work/path" qemu-ppc)
export PATH
if command -v qemu-ppc >/dev/null; then
  echo "FAILED: qemu-ppc is still on the PATH: $(command -v qemu-ppc)"
  exit 1
fi

# A sysroot as such systems lay one out, holding Debian's powerpc libraries
# and headers.
sysroot=$work/sysroot
mkdir -p "$sysroot/usr"
ln -s /usr/powerpc-linux-gnu/include "$sysroot/usr/include"
ln -s /usr/powerpc-linux-gnu/lib "$sysroot/usr/lib"
ln -s usr/lib "$sysroot/lib"

# toolchain_file PROCESSOR: writes the toolchain file and prints its path.
toolchain_file() {
  local file=$work/toolchain-$1.cmake
  cat >"$file" <<EOF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR $1)
set(CMAKE_C_COMPILER $(command -v powerpc-linux-gnu-gcc))
set(CMAKE_CXX_COMPILER $(command -v powerpc-linux-gnu-g++))
set(CMAKE_SYSROOT $sysroot)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
  echo "$file"
}

library_only=(-DDLL_OBJ_BUILD_TESTS=OFF -DDLL_OBJ_BUILD_EXAMPLES=OFF -DDLL_OBJ_BUILD_BENCHMARKS=OFF)

# configure DIR ARGS...: configures the source tree into DIR, its output in
# DIR.log.
configure() {
  local dir=$1
  shift
  cmake -S "$source_dir" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >"$dir.log" 2>&1 \
    || { cat "$dir.log"; return 1; }
}

# interface LIBRARY LIBC_VERSION: the dynamic interface check on LIBRARY,
# of major version $major.
interface() {
  cmake -DNM="$(command -v powerpc-linux-gnu-nm)" -DREADELF="$(command -v powerpc-linux-gnu-readelf)" \
    -DLIBRARY="$1" -DHEADER="$source_dir/include/dll_obj.h" -DSONAME="libdll_obj.so.$major" \
    -DVERSION_NODE="DLL_OBJ_$major" -DLIBC_VERSION="$2" -P "$source_dir/tests/packaging/check_dynamic_interface.cmake"
}

echo "== an embedded toolchain file, the library alone, staged with DESTDIR"
build=$work/powerpc
stage=$work/stage
configure "$build" -DCMAKE_TOOLCHAIN_FILE="$(toolchain_file ppc)" -DCMAKE_INSTALL_PREFIX=/usr "${library_only[@]}"
cmake --build "$build"
DESTDIR=$stage cmake --install "$build" >/dev/null
(cd "$stage" && find . ! -type d | sort | sed 's,^\./,   ,')
major=$(sed -n 's/^CMAKE_PROJECT_VERSION_MAJOR:STATIC=//p' "$build/CMakeCache.txt")
check_elf "$stage/usr/lib/libdll_obj.so.$major" ELF32 PowerPC "libdll_obj.so.$major"
oldest=$(sed -n 's/^-- Oldest glibc: \([0-9.]*\) (powerpc)$/\1/p' "$build.log")
[[ -n $oldest ]] || { cat "$build.log"; echo "FAILED: no oldest glibc for powerpc"; exit 1; }
interface "$(realpath "$stage/usr/lib/libdll_obj.so.$major")" "$oldest"
for file in include/dll_obj.h include/dll_obj.hpp include/dll_obj_version.h \
            lib/cmake/dll_obj/dll_objConfig.cmake lib/cmake/dll_obj/dll_objConfigVersion.cmake \
            lib/cmake/dll_obj/dll_objTargets.cmake; do
  [[ -f $stage/usr/$file ]] || { echo "FAILED: no /usr/$file staged"; exit 1; }
done
check_pc_file "$stage/usr/lib/pkgconfig/dll_obj.pc" /usr lib
check_no_mention "$stage" "$stage" "$build" "$sysroot" "$source_dir"
PKG_CONFIG_SYSROOT_DIR=$stage check_pkg_config "$stage/usr"

echo "== an architecture without a known oldest glibc"
build=$work/unknown
configure "$build" -DCMAKE_TOOLCHAIN_FILE="$(toolchain_file e500)" "${library_only[@]}"
if ! grep -q 'No oldest glibc known for e500' "$build.log"; then
  cat "$build.log"
  echo "FAILED: no warning about the unknown architecture"
  exit 1
fi
cmake --build "$build"
interface "$(realpath "$build/src/libdll_obj.so.$major")" "" | tee "$build.interface"
grep -q 'needs glibc 2\.3[4-9]' "$build.interface" || { echo "FAILED: the library is not linked plainly"; exit 1; }

echo "== cmake/powerpc-linux-gnu.cmake without the emulator"
# CMake may also search its system prefixes beyond PATH: off, as on a machine
# without the emulator.
own=(-DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/powerpc-linux-gnu.cmake" -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF)
configure "$work/own" "${own[@]}" "${library_only[@]}"
grep '^DLL_OBJ_QEMU:' "$work/own/CMakeCache.txt"
if configure "$work/own-tests" "${own[@]}" >/dev/null; then
  echo "FAILED: a build with the tests configured without the emulator"
  exit 1
fi
grep -A2 'qemu-ppc not found' "$work/own-tests.log"
echo "== the library builds and installs with an embedded toolchain file and no emulator"
