#!/usr/bin/env bash
# Builds the executable from a copy of the sources in another directory and
# compares it with dist/pc-check.exe: the bytes must not depend on where the
# build ran.
set -euo pipefail
source_dir=$1
copy=$(mktemp -d /tmp/pc-check-rebuild.XXXXXX)
trap 'rm -rf "$copy"' EXIT
cp -r "$source_dir"/{CMakeLists.txt,CMakePresets.json,cmake,src,tests,bench} "$copy"
cmake -S "$copy" -B "$copy/build" -G Ninja -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$copy/cmake/mingw-w64.cmake" >/dev/null
cmake --build "$copy/build" --target pc-check >/dev/null
sha256sum "$source_dir/dist/pc-check.exe" "$copy/dist/pc-check.exe"
cmp "$source_dir/dist/pc-check.exe" "$copy/dist/pc-check.exe"
echo "identical"
