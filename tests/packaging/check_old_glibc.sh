#!/usr/bin/env bash
# tests/packaging/check_old_glibc.sh BUILD_DIR
#
# Runs the powerpc library, as its Debian package ships it, on an older glibc
# than the cross toolchain's: Debian 11's powerpc cross glibc (2.31). BUILD_DIR
# is a configured and built ppc32 tree (cmake --workflow --preset ppc32-test).
#
# 1. Fetches Debian 11's powerpc cross glibc packages with apt-get download,
#    from the bullseye suite of the Debian archive that the machine's apt
#    sources name, through a private sources list, package lists and cache
#    (the Release file verified with the system's archive keyring), and
#    unpacks them into BUILD_DIR/old-glibc/root. The system's apt
#    configuration is left as it is; a second run reuses what the first
#    fetched.
# 2. Makes the tree's Debian packages and unpacks them.
# 3. Builds, against that glibc and against the packaged library, the suite's
#    C interface test and the sample service with its plugins (in a tree of
#    their own, tests/packaging/powerpc-old-glibc.cmake), and the consumer of
#    the installed package (tests/consumer), and runs them under qemu-ppc with
#    that glibc as the runtime; and checks that the sample service reports
#    its failed open only while the debug marker file exists.
# 4. As a control, runs the C interface test with the library's objects linked
#    plainly, which needs glibc 2.34, and expects the runtime to refuse it.
# The C++ programs are not built there: GCC 12's libstdc++ needs glibc 2.36,
# and Debian 11's (GCC 10's) lacks the symbols GCC 12's headers use.
set -euo pipefail

build=$(realpath "$1")
source_dir=$(realpath "$(dirname "$0")/../..")
# shellcheck source=tests/packaging/common.sh
source "$source_dir/tests/packaging/common.sh"
work=$build/old-glibc
root=$work/root
sysroot=$root/usr/powerpc-linux-gnu
suite=bullseye
packages=(libc6-powerpc-cross libc6-dev-powerpc-cross linux-libc-dev-powerpc-cross)

# The Debian archive of the machine's apt sources, and the keyring that
# verifies it: the deb822 stanza whose suites include a release's own (one
# without -updates or -security).
archive_source() {
  awk -v RS= '
    /(^|\n)Suites:[^\n]*( |:)[a-z]+( |\n|$)/ && /(^|\n)Types:[^\n]*deb( |\n|$)/ {
      uri = ""; key = ""
      n = split($0, lines, "\n")
      for (i = 1; i <= n; i++) {
        if (lines[i] ~ /^URIs:/) { split(lines[i], f, " "); uri = f[2] }
        if (lines[i] ~ /^Signed-By:/) { split(lines[i], f, " "); key = f[2] }
      }
      if (uri != "") { print uri, key; exit }
    }' /etc/apt/sources.list.d/debian.sources
}

# Downloads and unpacks the packages into $root, unless a previous run did.
fetch_old_glibc() {
  local stamp=$root/.fetched
  if [[ -f $stamp && $(cat "$stamp") == "${packages[*]}" ]]; then
    echo "== Debian 11 powerpc cross glibc: already in $root"
    return
  fi
  local uri keyring
  read -r uri keyring < <(archive_source) || true
  if [[ -z ${uri:-} ]]; then
    echo "FAILED: no Debian archive in /etc/apt/sources.list.d/debian.sources"
    return 1
  fi
  # A key given inline rather than as a file: Debian's archive keyring.
  [[ -f ${keyring:-} ]] || keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  local apt_dir=$work/apt
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$work/debs"
  echo "deb [signed-by=$keyring] $uri $suite main" >"$apt_dir/sources.list"
  # apt's own files are the run's; it downloads as root, since its _apt user
  # may not reach the build tree.
  local apt=(apt-get -q
    -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=-
    -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
    -o APT::Sandbox::User=root)
  echo "== $suite from $uri (verified with $keyring)"
  # A Release file whose signature does not verify fails the update.
  "${apt[@]}" --error-on=any update
  (cd "$work/debs" && rm -f ./*.deb && "${apt[@]}" download "${packages[@]/%//$suite}")
  rm -rf "$root"
  local deb
  for deb in "$work"/debs/*.deb; do
    echo "   $(dpkg-deb --field "$deb" Package Version | paste -sd ' ')"
    dpkg-deb --extract "$deb" "$root"
  done
  echo "${packages[*]}" >"$stamp"
}

time_step() {
  local start=$SECONDS
  "$@"
  echo "   ($(( SECONDS - start )) s)"
}

# The tree's packages, unpacked into $package; $library is its libdll_obj.
make_package() {
  rm -rf "$work/deb" "$package"
  local debs deb
  debs=$(debian_packages "$build" "$work/deb")
  for deb in $debs; do
    echo "== $(basename "$deb"): Depends: $(dpkg-deb --field "$deb" Depends)"
    dpkg-deb --extract "$deb" "$package"
  done
  library=$(find "$package" -name 'libdll_obj.so.*.*.*')
  # The package's library is the build's, stripped.
  local built
  built=$(find "$build/src" -name "$(basename "$library")")
  if [[ $(build_id "$library") != "$(build_id "$built")" ]]; then
    echo "FAILED: $library is not $built"
    return 1
  fi
  echo "   $(basename "$library"), build ID $(build_id "$library"), needs:"
  powerpc-linux-gnu-objdump -T "$library" | grep -o '(GLIBC_[0-9.]*) *[^ ]*$' | sort -V | uniq \
    | awk '{ v[$1] = v[$1] " " $2 } END { for (k in v) print "     " k v[k] }' | sort -V
}

build_id() {
  powerpc-linux-gnu-readelf -n "$1" | sed -n 's/.*Build ID: //p'
}

old_glibc_cmake() {
  cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$source_dir/tests/packaging/powerpc-old-glibc.cmake" \
        -DDLL_OBJ_TARGET_SYSROOT="$sysroot" "$@" >"$work/configure.log" || { cat "$work/configure.log"; return 1; }
}

# The suite's C programs, in a tree of their own: the library they link and
# load is the package's, put in the place of the tree's before they link.
run_suite_programs() {
  local tree=$work/tree
  old_glibc_cmake -S "$source_dir" -B "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDLL_OBJ_WERROR=ON
  cmake --build "$tree" --target dll_obj
  local own
  own=$(find "$tree/src" -name "$(basename "$library")")
  cp "$library" "$own"
  cmake --build "$tree" --target c_api_test sample_service
  cmp "$library" "$own"
  echo "== the C interface test and the sample service on glibc $glibc"
  ctest --test-dir "$tree" -R '^(c_api_test|sample_service)$' --output-on-failure
}

# The debug marker on that glibc: the sample service's failed open of
# libmissing.so is reported only while /tmp/libdll_obj_debug_on exists. The
# marker is made in the sysroot, where qemu-ppc -L looks first for every
# absolute path of the emulated program, so that nothing outside it sees one.
service_output() {
  ctest --test-dir "$work/tree" -R '^sample_service$' --output-on-failure -V
}

run_debug_marker() {
  local output
  echo "== the debug marker on glibc $glibc"
  if service_output | grep 'dlopen error'; then
    echo "FAILED: the open error was printed without the marker"
    return 1
  fi
  mkdir -p "$(dirname "$marker")"
  touch "$marker"
  output=$(service_output) || { rm -f "$marker"; echo "$output"; return 1; }
  rm -f "$marker"
  if ! grep 'dlopen error: libmissing.so' <<<"$output"; then
    echo "$output"
    echo "FAILED: no open error printed while the marker exists"
    return 1
  fi
}

# The consumer of the installed package, its C program.
run_consumer() {
  local via pc_dir
  pc_dir=$(dirname "$(find "$package" -name dll_obj.pc)")
  for via in find_package pkg-config; do
    local dir=$work/consumer-$via
    echo "== consumer via $via against the package, on glibc $glibc"
    PKG_CONFIG_LIBDIR=$pc_dir PKG_CONFIG_SYSROOT_DIR=$package old_glibc_cmake \
      -S "$source_dir/tests/consumer" -B "$dir" -DDLL_OBJ_CONSUMER_VIA="$via" \
      -Ddll_obj_DIR="$(dirname "$(find "$package" -name dll_objConfig.cmake)")"
    cmake --build "$dir" --target consumer
    ctest --test-dir "$dir" -R '^consumer$' --output-on-failure
  done
}

# The control: the library's objects linked plainly (the test
# dynamic_interface_detects_new_glibc's library) do not load there.
run_control() {
  local plain program output
  plain=$(find "$build/tests/packaging/unversioned" -name 'libdll_obj.so.*' -type f)
  program=$(find "$work/tree" -name c_api_test -type f -perm -u+x)
  echo "== control: $program with the plainly linked $(basename "$plain")"
  if output=$(qemu-ppc -L "$sysroot" -E LD_LIBRARY_PATH="$(dirname "$plain")" "$program" 2>&1); then
    echo "FAILED: it ran on glibc $glibc"
    return 1
  fi
  echo "   $output"
  [[ $output == *"version \`GLIBC_2.34' not found"* ]]
}

package=$work/package
marker=$sysroot/tmp/libdll_obj_debug_on
rm -f "$marker"
time_step fetch_old_glibc
glibc=$(dpkg-deb --field "$work"/debs/libc6-powerpc-cross_*.deb Version)
time_step make_package
time_step run_suite_programs
time_step run_debug_marker
time_step run_consumer
run_control
echo "== the package's library runs on glibc $glibc"
