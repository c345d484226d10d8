#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite twice:
# once optimised, once under AddressSanitizer and UndefinedBehaviorSanitizer.
# Both include the GUI tests (qt.*), each on a private Xvfb or offscreen.
# In between, clang 14 compiles the core, both programs and the tests (they
# are not run a third time): the code must build with both compilers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash contrib/install-deps.sh
jobs=$(nproc)

bash contrib/build.sh build/release -DCMAKE_BUILD_TYPE=Release
ctest --test-dir build/release --output-on-failure --parallel "$jobs" --timeout 600

# Unoptimised and without debug information: the check is the compiler's
# acceptance, so the build is kept quick.
bash contrib/build.sh build/clang -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DTOVALINE_BUILD_BENCH=OFF -- tovaline-tests tovalined tovaline-testtool tovaline-worksolve \
  tovaline-qt tovaline-qt-tests

bash contrib/build.sh build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVALINE_SANITIZE=ON -DTOVALINE_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  TOVALINE_SANITIZED=1 ctest --test-dir build/sanitize --output-on-failure --parallel "$jobs" --timeout 1200
