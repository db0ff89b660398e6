#!/usr/bin/env bash
# Builds and starts the service on the embedded default: SQLite next to the executable's settings
# file, with a self-signed development certificate created when the TLS files are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRV_BUILD_TESTS=OFF -DDRV_BUILD_BENCH=OFF >/dev/null
ninja -C build draveltows
mkdir -p run
cd run
exec ../build/src/app/draveltows --config ./DraveltoWS.ini --dev-certificate "$@"
