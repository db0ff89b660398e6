#!/usr/bin/env bash
# A throwaway PostgreSQL 15 cluster for the test suite, on loopback, trust authentication.
#   scripts/pg-test-cluster.sh start [port]   prints "export DRV_TEST_PG_...=..." lines for eval
#   scripts/pg-test-cluster.sh stop  [port]
#   scripts/pg-test-cluster.sh restart [port]   fast shutdown and start of a running cluster
# As root the server runs as the "postgres" system user (PostgreSQL refuses to run as root).
set -euo pipefail

cmd=${1:-start}
port=${2:-${DRV_TEST_PG_PORT:-55432}}
dir=/tmp/drv-pg-$port
bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -x "$bindir/initdb" ] || { echo "PostgreSQL server binaries not found; run scripts/setup.sh" >&2; exit 1; }

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case "$cmd" in
  start)
    if ! as_owner "$bindir/pg_ctl" -D "$dir" status >/dev/null 2>&1; then
      rm -rf "$dir"
      mkdir -p "$dir"
      [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
      as_owner "$bindir/initdb" -D "$dir" -U postgres -A trust -E UTF8 --locale=C.UTF-8 >/dev/null
      cat >>"$dir/postgresql.conf" <<CONF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = '$dir'
fsync = off
synchronous_commit = off
full_page_writes = off
max_connections = 200
CONF
      as_owner "$bindir/pg_ctl" -D "$dir" -l "$dir/server.log" -w -t 60 start >/dev/null
    fi
    echo "export DRV_TEST_PG_HOST=127.0.0.1"
    echo "export DRV_TEST_PG_PORT=$port"
    echo "export DRV_TEST_PG_USER=postgres"
    ;;
  restart)
    as_owner "$bindir/pg_ctl" -D "$dir" -m fast -w -t 60 -l "$dir/server.log" restart >/dev/null
    ;;
  stop)
    as_owner "$bindir/pg_ctl" -D "$dir" -m fast -w stop >/dev/null 2>&1 || true
    rm -rf "$dir"
    ;;
  *)
    echo "usage: $0 start|stop|restart [port]" >&2
    exit 2
    ;;
esac
