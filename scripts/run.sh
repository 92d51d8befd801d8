#!/usr/bin/env bash
# Installs dependencies, builds, and runs the main program.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
exec ./build/demo/quorvane_demo "$@"
