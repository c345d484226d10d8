#!/usr/bin/env bash
# Configures and builds one tree:
#   build.sh <build-dir> [cmake arguments...] [-- <target>...]
# Without targets it builds everything.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; shift
cmake_args=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do cmake_args+=("$1"); shift; done
[ $# -gt 0 ] && shift
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake -S . -B "$dir" -G Ninja "${cmake_args[@]}" >/dev/null
cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"
