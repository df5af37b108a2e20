#!/usr/bin/env bash
# Builds the test suite and runs it under CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh >/dev/null

cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/test -j"$(nproc)"
ctest --test-dir build/test --output-on-failure -j"$(nproc)"
