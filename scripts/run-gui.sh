#!/usr/bin/env bash
# Builds and starts the operator window on the embedded default (as scripts/run.sh does for the
# headless program): SQLite beside the settings file, a self-signed development certificate.
# Needs a desktop session (DISPLAY or WAYLAND_DISPLAY).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRV_BUILD_TESTS=OFF -DDRV_BUILD_BENCH=OFF >/dev/null
ninja -C build draveltows-gui
mkdir -p run
cd run
exec ../build/src/app/gui/draveltows-gui --config ./DraveltoWS.ini --dev-certificate "$@"
