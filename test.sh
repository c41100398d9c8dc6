#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks, builds everything and runs the tests.
set -euo pipefail
cd "$(dirname "$0")"

source ./packages.sh
install_missing_packages

# Product and test code keeps the repository's .clang-format; a file out of format fails the run.
if command -v git >/dev/null && git rev-parse --git-dir >/dev/null 2>&1; then
  git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
fi

jobs=$(nproc)
build=${SOLVANE_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja ${SOLVANE_CMAKE_ARGS:-}
cmake --build "$build" -j "$jobs"

# The fuzz targets need clang's libFuzzer; CI only builds them, their long runs happen by hand.
if [ -f fuzz/CMakeLists.txt ] && command -v clang++ >/dev/null; then
  cmake -S . -B "$build-fuzz" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DSOLVANE_FUZZ=ON -DSOLVANE_GUI=OFF -DSOLVANE_SANITIZE=address >/dev/null
  cmake --build "$build-fuzz" -j "$jobs" --target fuzz_all
fi

cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" --timeout 600
