#!/usr/bin/env bash
# Installs what is missing, builds tovalined (only it), and runs it in the
# foreground:
#   bash contrib/run.sh [options]
# Options are those of tovalined (relative paths count from the caller's
# directory). Ctrl-C or SIGTERM stops the node; it then exits with 0.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
(cd "$root" && bash contrib/install-deps.sh &&
  bash contrib/build.sh build/release -DCMAKE_BUILD_TYPE=Release -- tovalined) >&2
exec "$root/build/release/tovalined" "$@"
