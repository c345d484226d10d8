#!/usr/bin/env bash
# Installs what is missing, builds the benchmarks and the daemon they start,
# and runs them (tovaline-bench options, e.g. --benchmark_filter=BM_Import).
set -euo pipefail
cd "$(dirname "$0")/.."
bash contrib/install-deps.sh
bash contrib/build.sh build/release -DCMAKE_BUILD_TYPE=Release -- tovaline-bench
# A fresh copy runs at full speed (see the benchmark notes).
cp build/release/tovaline-bench build/release/tovaline-bench.run
exec build/release/tovaline-bench.run "$@"
