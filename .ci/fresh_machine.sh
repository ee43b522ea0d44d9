#!/usr/bin/env bash
# .ci/fresh_machine.sh [BUILD_DIR]
#
# The quick start as a new user's machine sees it: CMake, Ninja and a
# compiler, GoogleTest only as sources (/usr/src/googletest), no spin and no
# Google Benchmark. Hides what this machine has beyond that, then, each in
# its own build directory under BUILD_DIR (default build/fresh-machine):
# - the demo's configuration builds and runs the sample service;
# - the test workflow's configuration builds GoogleTest from its sources, and
#   its tests pass, the slow ones left out, while the lock model's tests each
#   report a skip;
# - the release configuration builds, installs and packages the library.
set -euo pipefail
cd "$(dirname "$0")/.."

root=${1:-build/fresh-machine}
rm -rf "$root"
mkdir -p "$root/path"
root=$(realpath "$root")

# A PATH without spin.
# shellcheck source=tests/packaging/common.sh
source tests/packaging/common.sh
PATH=$(path_without "$root/path" spin)
export PATH
if command -v spin >/dev/null; then
  echo "FAILED: spin is still on the PATH: $(command -v spin)"
  exit 1
fi

# CMake also searches its system prefixes (/usr/bin among them) beyond PATH;
# a fresh machine has nothing there to find, so those searches are off, and
# the packages a fresh machine lacks are not looked for.
hide=(--no-warn-unused-cli -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF
            -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
            -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)

echo "== demo"
cmake --preset demo -B "$root/demo" "${hide[@]}" >"$root/demo.log" || { cat "$root/demo.log"; exit 1; }
cmake --build "$root/demo" --target run_demo | tail -n 3
ctest --test-dir "$root/demo" -R '^sample_service$' --output-on-failure

echo "== test suite"
cmake --preset dev -B "$root/dev" "${hide[@]}" >"$root/dev.log" || { cat "$root/dev.log"; exit 1; }
grep -- '-- GoogleTest: ' "$root/dev.log"
if ! grep -q -- '-- GoogleTest: built from ' "$root/dev.log"; then
  echo "FAILED: GoogleTest was not built from its sources"
  exit 1
fi
cmake --build "$root/dev"
ctest --test-dir "$root/dev" -LE slow --output-on-failure -j "$(nproc)"

# Each lock model test must report a skip, with its reason, and none may run.
ctest --test-dir "$root/dev" -L model --output-on-failure -V >"$root/model.log" || { cat "$root/model.log"; exit 1; }
results=$(grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: ' "$root/model.log" || true)
if [[ -z $results ]]; then
  echo "FAILED: no test carries the label model"
  exit 1
fi
echo "$results"
if grep -v -- '\*\*\*Skipped' <<<"$results"; then
  echo "FAILED: the lock model tests above ran, or failed, without spin"
  exit 1
fi
# The skips' reasons: the tests' own output, without ctest's account of
# their commands and environment.
grep -E '^[0-9]+: ' "$root/model.log" |
  grep -vE '^[0-9]+: (Test command|Working Directory|Environment variables|Test timeout| )' | sort -u || true

echo "== release"
cmake --preset release -B "$root/release" "${hide[@]}" -DCMAKE_INSTALL_PREFIX="$root/release/stage" \
  >"$root/release.log" || { cat "$root/release.log"; exit 1; }
cmake --build "$root/release" --target install | grep -- '-- Installing: .*\.so\.'
(cd "$root/release" && cpack -G "DEB;TGZ" | grep 'generated')

echo "== fresh machine: the demo and the test suite pass without GoogleTest's package, spin or Google Benchmark; the release builds"
