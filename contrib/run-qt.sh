#!/usr/bin/env bash
# Installs what is missing, builds the desktop wallet tovaline-qt (only it),
# and starts it on the caller's display:
#   bash contrib/run-qt.sh [options]
# Options are those of tovalined plus the desktop wallet's own ("-min",
# "-splash", "-lang"; "-?" lists them); relative paths count from the
# caller's directory. Quitting the window (Ctrl+Q) stops the node in it;
# the wallet then exits with 0.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
(cd "$root" && bash contrib/install-deps.sh &&
  bash contrib/build.sh build/release -DCMAKE_BUILD_TYPE=Release -- tovaline-qt) >&2
exec "$root/build/release/tovaline-qt" "$@"
