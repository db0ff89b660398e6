#!/usr/bin/env bash
# A database failover under load: one service instance whose Server lists a PostgreSQL primary and
# its streaming standby (synchronous: a commit is answered once the standby has it). Mid-load the
# primary stops at once (immediate shutdown, as in a crash) and the standby is promoted; the service
# is not restarted. Afterwards it checks, and prints the counts of: calls answered "OK" without their
# log entry or without their rows, rows doubled, calls started during the switch answered other than
# "002" (or not at all); and the time from the stop to the first "OK", which must be at most 10 s.
# Exit status 0 when every check holds.
#   scripts/failover-test.sh [build dir]       (default build-test)
# Knobs: DRV_FAILOVER_SECONDS (load length, default 30), DRV_FAILOVER_CLIENTS (6),
# DRV_FAILOVER_PG_PORT (the primary's port, 55993; the standby takes the next one),
# DRV_FAILOVER_PORT (the service's HTTPS port, 58460), DRV_FAILOVER_KEEP (a folder: keep calls.csv
# and the logs there).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${DRV_BUILD_DIR:-$root/build-test}}
[[ $build = /* ]] || build=$root/$build
bin=$build/src/app/draveltows
seconds=${DRV_FAILOVER_SECONDS:-30}
clients=${DRV_FAILOVER_CLIENTS:-6}
primary_port=${DRV_FAILOVER_PG_PORT:-55993}
standby_port=$((primary_port + 1))
svc_port=${DRV_FAILOVER_PORT:-58460}
max_switch_s=10

for tool in python3 openssl curl psql; do
  command -v "$tool" >/dev/null || { echo "failover test: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
done
[ -x "$bin" ] || { echo "failover test: no $bin (build it first)" >&2; exit 1; }
bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -x "$bindir/pg_basebackup" ] || { echo "failover test: PostgreSQL server binaries not found" >&2; exit 1; }
as_owner() {  # PostgreSQL refuses to run as root
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

work=$(mktemp -d /tmp/drv-failover.XXXXXX)
chmod 755 "$work"
primary_dir=/tmp/drv-pg-$primary_port
standby_dir=/tmp/drv-pg-$standby_port
svc_pid=""
# As root the service and its clients run in a network namespace of their own, so that another
# instance on this machine (the program is one per machine) cannot stand in the way; they reach the
# databases through their unix sockets, which every namespace shares.
ns=""
if [ "$(id -u)" -eq 0 ] && command -v ip >/dev/null; then
  ns=drvf-$$
  ip netns add "$ns"
  ip -n "$ns" link set lo up
fi
in_ns() { if [ -n "$ns" ]; then ip netns exec "$ns" "$@"; else "$@"; fi; }
cleanup() {
  [ -n "$svc_pid" ] && kill -9 "$svc_pid" 2>/dev/null
  wait 2>/dev/null || true
  [ -n "$ns" ] && ip netns del "$ns" 2>/dev/null
  as_owner "$bindir/pg_ctl" -D "$standby_dir" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$standby_dir"
  bash "$root/scripts/pg-test-cluster.sh" stop "$primary_port" >/dev/null 2>&1 || true
  if [ -n "${DRV_FAILOVER_KEEP:-}" ]; then mkdir -p "$DRV_FAILOVER_KEEP" && cp -r "$work"/. "$DRV_FAILOVER_KEEP"/; fi
  rm -rf "$work"
}
trap cleanup EXIT
say() { echo "failover: $*"; }
psql_() {
  local port=$1
  shift
  psql -X -q -A -t -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$port" -U postgres "$@"
}

# --- the primary, the service's tables, the standby ----------------------------------------------
eval "$(bash "$root/scripts/pg-test-cluster.sh" start "$primary_port")"
psql_ "$primary_port" -d postgres -c "DROP DATABASE IF EXISTS drvfailover" -c "CREATE DATABASE drvfailover"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=localhost \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
cat >"$work/DraveltoWS.ini" <<INI
[Default]
PortNumber=$svc_port
[Certificate]
PublicCertificateFile=$work/cert.pem
PrivateKeyFile=$work/key.pem
[Database]
Backend=postgresql
Server=$primary_dir,$standby_dir
Port=$primary_port,$standby_port
Database=drvfailover
User=postgres
[Monitoring]
Enabled=1
INI
"$bin" --config "$work/DraveltoWS.ini" init-db >/dev/null

rm -rf "$standby_dir"
mkdir -p "$standby_dir"
[ "$(id -u)" -eq 0 ] && chown postgres: "$standby_dir"
as_owner "$bindir/pg_basebackup" -h 127.0.0.1 -p "$primary_port" -U postgres -D "$standby_dir" -X stream -R \
  2>"$work/basebackup.log"  # it names the primary's socket, which it skips
chmod 700 "$standby_dir"
cat >>"$standby_dir/postgresql.conf" <<CONF
port = $standby_port
unix_socket_directories = '$standby_dir'
synchronous_standby_names = ''
CONF
echo "primary_conninfo = 'host=127.0.0.1 port=$primary_port user=postgres application_name=drvstandby'" \
  >>"$standby_dir/postgresql.auto.conf"
as_owner "$bindir/pg_ctl" -D "$standby_dir" -l "$standby_dir/server.log" -w -t 60 start >/dev/null
# The commits the service answers "OK" must be on the standby before it is promoted.
cat >>"$primary_dir/postgresql.conf" <<CONF
synchronous_commit = on
synchronous_standby_names = 'drvstandby'
CONF
as_owner "$bindir/pg_ctl" -D "$primary_dir" reload >/dev/null
sync=""
for _ in $(seq 100); do
  sync=$(psql_ "$primary_port" -d postgres -c \
    "SELECT sync_state FROM pg_stat_replication WHERE application_name = 'drvstandby'" 2>/dev/null || true)
  [ "$sync" = sync ] && break
  sleep 0.1
done
[ "$sync" = sync ] || { say "the standby does not replicate synchronously (${sync:-not connected})" >&2; exit 1; }

# --- one service instance ------------------------------------------------------------------------------
(cd "$work" && exec ${ns:+ip netns exec "$ns"} "$bin" --config "$work/DraveltoWS.ini" >"$work/console.txt" 2>&1) &
svc_pid=$!
up() { in_ns curl -sk -o /dev/null --max-time 5 -w '%{http_code}' "https://127.0.0.1:$svc_port/health" 2>/dev/null || true; }
for _ in $(seq 300); do [ "$(up)" = 200 ] && break; sleep 0.2; done
[ "$(up)" = 200 ] || { cat "$work/console.txt" >&2; say "the service did not start" >&2; exit 1; }

# --- load, stop, promotion -------------------------------------------------------------------------------
now() { date +%s.%N; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a - b }'; }
load_start=$(now)
in_ns python3 "$root/bench/soak/mixed_load.py" --target "127.0.0.1:$svc_port" --examples "$root/examples" \
  --clients "$clients" --keys 0 --seconds "$seconds" --timeout 30 --prefix "f$$" --out "$work/calls.csv" &
load=$!
sleep $((seconds / 3))
say "stopping the primary (immediate) and promoting the standby"
stop_at=$(now)
as_owner "$bindir/pg_ctl" -D "$primary_dir" -m immediate -w stop >/dev/null
down_at=$(now)  # calls started from here on cannot reach the old primary
as_owner "$bindir/pg_ctl" -D "$standby_dir" -w -t 60 promote >/dev/null
promoted_at=$(now)
wait "$load"
kill -0 "$svc_pid" 2>/dev/null || { say "the service ended during the load" >&2; exit 1; }

# --- checks on the promoted standby ---------------------------------------------------------------------
sql() { psql_ "$standby_port" -d drvfailover -c "$1"; }
source "$root/scripts/load-checks.sh"
load_calls "$work/calls.csv" psql_ "$standby_port" -d drvfailover
stop_s=$(minus "$stop_at" "$load_start")
down_s=$(minus "$down_at" "$load_start")
say "the stop and the promotion took $(minus "$promoted_at" "$stop_at") s"
# The switch: from the stop to the first "OK" of a call that started once the old primary was down.
first_ok=$(sql "SELECT round(min(start_s + latency_ms / 1000 - $stop_s)::numeric, 2) FROM load_calls
                WHERE result = 'OK' AND start_s >= $down_s")
say "time from the stop to the first OK: ${first_ok:-none} s"
check "no OK within ${max_switch_s} s of the stop" \
  "$(sql "SELECT CASE WHEN min(start_s + latency_ms / 1000) - $stop_s <= $max_switch_s THEN 0 ELSE 1 END
          FROM load_calls WHERE result = 'OK' AND start_s >= $down_s")"
check_ok_calls
# A call of the switch fails with "002" (or no answer); other refusals then are the ones its action
# gets anyway (the examples' own) or follow a "002" of its story (an "IU" of an invoice never saved).
check "calls of the switch answered other than 002" "$(sql "SELECT count(*) FROM load_calls c
  WHERE start_s >= $stop_s AND start_s <= $stop_s + coalesce(${first_ok:-NULL}, 1e9)
  AND result NOT IN ('OK', 'none', 'busy') AND codes <> '002'
  AND NOT EXISTS (SELECT 1 FROM load_calls b WHERE b.action = c.action AND b.codes = c.codes
                  AND b.start_s < $stop_s)
  AND NOT EXISTS (SELECT 1 FROM load_calls p WHERE p.key = c.key AND p.codes = '002'
                  AND p.start_s < c.start_s)")"

kill -TERM "$svc_pid"
status=0
wait "$svc_pid" || status=$?
svc_pid=""
check "exit status after SIGTERM" "$status"
[ "$failed" = 0 ] && say "all checks hold" || say "CHECKS FAILED (console log: DRV_FAILOVER_KEEP=folder)"
exit "$failed"
