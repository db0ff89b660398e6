#!/usr/bin/env bash
# Runs the whole test suite: installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, starts a private PostgreSQL cluster (unless DRV_TEST_PG_PORT is
# already set) and runs every test against SQLite, PostgreSQL and PostgreSQL over ODBC.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
build=${DRV_BUILD_DIR:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDRV_SANITIZE=ON -DDRV_WERROR=ON -DDRV_SKIP_DIRS= >/dev/null
ninja -C "$build"

started=""
if [ -z "${DRV_TEST_PG_PORT:-}" ]; then
  eval "$(bash scripts/pg-test-cluster.sh start "${DRV_PG_CLUSTER_PORT:-55432}")"
  started=1
fi
cleanup() { [ -n "$started" ] && bash scripts/pg-test-cluster.sh stop "$DRV_TEST_PG_PORT"; }
trap cleanup EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
# Leaks inside the ODBC driver manager and drivers are theirs, not ours.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

# The message monitor in a real browser, on SQLite and PostgreSQL (root only: a network namespace).
bash scripts/monitor-browser-test.sh "$build"

# Three instances behind HAProxy on one PostgreSQL, with an instance killed and the database
# restarted under load (root only: network namespaces; it says so and passes elsewhere).
bash scripts/cluster-test.sh "$build"

# A PostgreSQL primary stopped and its standby promoted under load; the service is not restarted.
bash scripts/failover-test.sh "$build"

# Fuzzing for a bounded time per target (clang; about a minute each unless DRV_FUZZ_SECONDS says).
bash scripts/fuzz.sh "${DRV_FUZZ_SECONDS:-60}"

# The Debian package, installed and purged on this machine: only where that is allowed (CI as root).
if [ "$(id -u)" -eq 0 ] && [ "${CI:-}" = true ]; then
  bash scripts/package-test.sh
fi
