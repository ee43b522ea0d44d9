# shellcheck shell=bash
# Functions that the packaging checks and .ci/fresh_machine.sh share; sourced,
# under set -euo pipefail.

# path_without DIR PROGRAM...: prints PATH with no PROGRAM on it. Each
# directory of PATH that holds one is replaced by a directory under DIR of
# links to everything else in it.
path_without() {
  local shadow_root=$1
  shift
  local dirs=() path_dirs=() dir entry program hidden n=0
  IFS=: read -ra path_dirs <<<"$PATH"
  for dir in "${path_dirs[@]}"; do
    hidden=0
    for program in "$@"; do
      [[ -e $dir/$program ]] && hidden=1
    done
    if ((hidden)); then
      local shadow=$shadow_root/$((n++))
      mkdir -p "$shadow"
      for entry in "$dir"/*; do
        for program in "$@"; do
          [[ ${entry##*/} == "$program" ]] && continue 2
        done
        ln -s "$entry" "$shadow/"
      done
      dirs+=("$shadow")
    else
      dirs+=("$dir")
    fi
  done
  (IFS=:; echo "${dirs[*]}")
}

# debian_packages BUILD_DIR OUT_DIR: makes the tree's Debian packages in
# OUT_DIR and prints their files, the runtime package first.
debian_packages() {
  mkdir -p "$2"
  (cd "$1" && cpack -G DEB -B "$2" >"$2/cpack.log") || { cat "$2/cpack.log" >&2; return 1; }
  local deb
  for deb in "$2"/libdll-obj[0-9]*_*.deb "$2"/libdll-obj-dev_*.deb; do
    [[ -f $deb ]] || { echo "FAILED: no $deb made" >&2; return 1; }
    echo "$deb"
  done
}

# check_pc_file FILE PREFIX LIBDIR: FILE states prefix=PREFIX and, under it,
# the include directory include and the library directory LIBDIR, and names
# no other directory.
check_pc_file() {
  local file=$1 prefix=$2 libdir=$3
  local expected actual
  expected=$(printf '%s\n' "prefix=$prefix" "includedir=\${prefix}/include" "libdir=\${prefix}/$libdir")
  actual=$(grep -E '^(prefix|includedir|libdir)=' "$file")
  if [[ $actual != "$expected" ]] || grep -q '\.\./' "$file"; then
    echo "FAILED: $file states"
    echo "$actual"
    echo "  not"
    echo "$expected"
    return 1
  fi
  echo "   $file: prefix=$prefix, libdir=\${prefix}/$libdir"
}

# check_pkg_config PREFIX [OPTION...]: pkg-config, with the OPTIONs, finds
# dll_obj's headers and library under PREFIX (where the files are on this
# machine), from PREFIX/lib/pkgconfig/dll_obj.pc.
check_pkg_config() {
  local prefix=$1 found
  shift
  found=$(PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig pkg-config "$@" --cflags --libs dll_obj)
  if [[ $found != "-I$prefix/include -L$prefix/lib -ldll_obj"* ]]; then
    echo "FAILED: pkg-config${*:+ $*} gives $found for the files under $prefix"
    return 1
  fi
  echo "   pkg-config${*:+ $*}: $found"
}

# check_no_mention DIR TEXT...: no text file under DIR contains any TEXT (a build
# or staging directory that must not leak into installed files).
check_no_mention() {
  local dir=$1 text
  shift
  for text in "$@"; do
    if grep -rlIF -- "$text" "$dir"; then
      echo "FAILED: the files above, under $dir, name $text"
      return 1
    fi
  done
}

# check_elf FILE CLASS MACHINE SONAME: FILE is an ELF shared object of CLASS
# (ELF32, ELF64) for MACHINE (readelf's Machine field) with that SONAME and
# no run path.
check_elf() {
  local file=$1 class=$2 machine=$3 soname=$4
  local header dynamic
  header=$(readelf -h "$file")
  dynamic=$(readelf -d "$file")
  if ! grep -q "Class: *$class\$" <<<"$header" || ! grep -q "Machine: *$machine\$" <<<"$header"; then
    echo "FAILED: $file is not $class for $machine:"
    grep -E 'Class|Machine' <<<"$header"
    return 1
  fi
  if ! grep -q "(SONAME) .*\[$soname\]" <<<"$dynamic"; then
    echo "FAILED: $file has not the SONAME $soname"
    return 1
  fi
  if grep -E '\((RPATH|RUNPATH)\)' <<<"$dynamic"; then
    echo "FAILED: $file carries the run path above"
    return 1
  fi
  echo "   $(file -bL "$file" | cut -d, -f1-2), SONAME $soname"
}
