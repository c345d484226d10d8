#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
bash contrib/install-deps.sh
bash contrib/build.sh build/release -DCMAKE_BUILD_TYPE=Release
exec build/release/tovaline-bench "$@"
