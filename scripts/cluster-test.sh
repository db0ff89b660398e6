#!/usr/bin/env bash
# Three service instances on one PostgreSQL behind HAProxy, under a mixed load on shared keys, with
# faults: one instance killed (-9), a database backend terminated, PostgreSQL restarted. Each
# instance runs in a network namespace of its own (the program is one per machine) and reaches
# the database through its unix socket. Afterwards it checks, and prints the counts of:
#   calls answered "OK" without their log entry or without their rows, rows doubled (invoice,
#   invoice line, partner, job order, job-order line, address, redress, log entry), advisory locks
#   still held once the load is over, and calls served by each surviving instance between faults.
# Exit status 0 when every check holds.
#   scripts/cluster-test.sh [build dir]       (default build-test; needs root: ip netns)
# Knobs: DRV_CLUSTER_SECONDS (load length, default 100), DRV_CLUSTER_CLIENTS (12), DRV_CLUSTER_KEYS (16),
# DRV_CLUSTER_PG_PORT (55992), DRV_CLUSTER_KEEP (a folder: keep calls.csv and the logs there).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${DRV_BUILD_DIR:-$root/build-test}}
[[ $build = /* ]] || build=$root/$build
bin=$build/src/app/draveltows
seconds=${DRV_CLUSTER_SECONDS:-100}
clients=${DRV_CLUSTER_CLIENTS:-12}
keys=${DRV_CLUSTER_KEYS:-16}
pg_port=${DRV_CLUSTER_PG_PORT:-55992}
svc_port=8443
lb_port=${DRV_CLUSTER_LB_PORT:-58450}

if [ "$(id -u)" -ne 0 ]; then
  echo "cluster test skipped: it needs root for network namespaces (ip netns); CI runs it as root"
  exit 0
fi
for tool in ip haproxy python3 openssl curl; do
  command -v "$tool" >/dev/null || { echo "cluster test: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
done
[ -x "$bin" ] || { echo "cluster test: no $bin (build it first)" >&2; exit 1; }

# The example configuration of the README stays one HAProxy takes.
haproxy -c -q -f "$root/examples/deploy/haproxy.cfg" || { echo "cluster test: examples/deploy/haproxy.cfg is refused" >&2; exit 1; }

work=$(mktemp -d /tmp/drv-cluster.XXXXXX)
chmod 755 "$work"
tag=$$
pids=()
lb_pid=""
cleanup() {
  for p in "${pids[@]}" $lb_pid; do kill -9 "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for i in 1 2 3; do
    ip netns del "drvc-$tag-$i" 2>/dev/null || true
    ip link del "dc$tag-$i" 2>/dev/null || true
  done
  bash "$root/scripts/pg-test-cluster.sh" stop "$pg_port" >/dev/null 2>&1 || true
  if [ -n "${DRV_CLUSTER_KEEP:-}" ]; then mkdir -p "$DRV_CLUSTER_KEEP" && cp -r "$work"/. "$DRV_CLUSTER_KEEP"/; fi
  rm -rf "$work"
}
trap cleanup EXIT
say() { echo "cluster: $*"; }

# --- database -------------------------------------------------------------------------------------
eval "$(bash "$root/scripts/pg-test-cluster.sh" start "$pg_port")"
socket_dir=/tmp/drv-pg-$pg_port
psql_() { psql -X -q -A -t -v ON_ERROR_STOP=1 -h "$socket_dir" -p "$pg_port" -U postgres "$@"; }
psql_ -d postgres -c "DROP DATABASE IF EXISTS drvcluster" -c "CREATE DATABASE drvcluster"
sql() { psql_ -d drvcluster -c "$1"; }

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=localhost \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null

# --- three instances, each in a namespace of its own ------------------------------------------------
addr() { echo "10.231.$1.2"; }
for i in 1 2 3; do
  ns=drvc-$tag-$i
  ip netns add "$ns"
  ip link add "dc$tag-$i" type veth peer name "dn$tag-$i"
  ip link set "dn$tag-$i" netns "$ns"
  ip addr add "10.231.$i.1/24" dev "dc$tag-$i"
  ip link set "dc$tag-$i" up
  ip -n "$ns" addr add "$(addr "$i")/24" dev "dn$tag-$i"
  ip -n "$ns" link set "dn$tag-$i" up
  ip -n "$ns" link set lo up
  mkdir -p "$work/i$i"
  cat >"$work/i$i/DraveltoWS.ini" <<INI
[Default]
PortNumber=$svc_port
[Certificate]
PublicCertificateFile=$work/cert.pem
PrivateKeyFile=$work/key.pem
[Database]
Backend=postgresql
Server=$socket_dir
Database=drvcluster
User=postgres
Port=$pg_port
[Monitoring]
Enabled=1
INI
done
"$bin" --config "$work/i1/DraveltoWS.ini" init-db >/dev/null
for i in 1 2 3; do
  (cd "$work/i$i" && exec ip netns exec "drvc-$tag-$i" "$bin" --config "$work/i$i/DraveltoWS.ini" \
    >"$work/i$i/console.txt" 2>&1) &
  pids[$i]=$!
done
up() { curl -sk -o /dev/null --max-time 5 -w '%{http_code}' "https://$(addr "$1"):$svc_port/health" 2>/dev/null || true; }
for i in 1 2 3; do
  for _ in $(seq 300); do [ "$(up "$i")" = 200 ] && break; sleep 0.2; done
  [ "$(up "$i")" = 200 ] || { cat "$work/i$i/console.txt" >&2; say "instance $i did not start" >&2; exit 1; }
done

cat >"$work/haproxy.cfg" <<CFG
global
    maxconn 2048
defaults
    mode tcp
    timeout connect 3s
    timeout client 120s
    timeout server 120s
    retries 3
    option redispatch
frontend fe
    bind 127.0.0.1:$lb_port
    default_backend machines
backend machines
    balance roundrobin
    option httpchk
    http-check send meth GET uri /health ver HTTP/1.1 hdr Host localhost
    http-check expect status 200
    default-server check check-ssl verify none inter 1s fall 2 rise 2
    server i1 $(addr 1):$svc_port
    server i2 $(addr 2):$svc_port
    server i3 $(addr 3):$svc_port
CFG
haproxy -f "$work/haproxy.cfg" -db >"$work/haproxy.log" 2>&1 &
lb_pid=$!
lb_up=""
for _ in $(seq 100); do
  curl -sk -o /dev/null --max-time 2 "https://127.0.0.1:$lb_port/wsdl" && { lb_up=1; break; }
  sleep 0.1
done
if [ -z "$lb_up" ]; then  # a load that reaches nothing would only count calls without an answer
  cat "$work/haproxy.log" >&2
  ss -ltnp 2>/dev/null | grep ":$lb_port " >&2 || true
  say "the load balancer on 127.0.0.1:$lb_port does not answer" >&2
  exit 1
fi

# --- load and faults --------------------------------------------------------------------------------
served() {  # calls answered so far by instance $1 (its /metrics)
  curl -sk --max-time 5 "https://$(addr "$1"):$svc_port/metrics" 2>/dev/null |
    awk '$1 ~ /^draveltows_soap_calls_total/ {n += $2} END {print n + 0}'
}
python3 "$root/bench/soak/mixed_load.py" --target "127.0.0.1:$lb_port" --examples "$root/examples" \
  --clients "$clients" --keys "$keys" --seconds "$seconds" --timeout 90 --prefix "c$tag" \
  --out "$work/calls.csv" &
load=$!
phase_names=(start after-kill after-terminate after-restart end)
declare -A at
snapshot() { at[1,$1]=$(served 1); at[3,$1]=$(served 3); }
snapshot 0
sleep $((seconds / 5))
say "kill -9 of instance 2"
kill -9 "${pids[2]}"
wait "${pids[2]}" 2>/dev/null || true
snapshot 1
sleep $((seconds / 5))
victim=$(sql "SELECT pid FROM pg_stat_activity WHERE datname = 'drvcluster' AND pid <> pg_backend_pid()
              ORDER BY state = 'active' DESC, pid LIMIT 1")
say "terminating database backend ${victim:-none}"
[ -n "$victim" ] && sql "SELECT pg_terminate_backend($victim)" >/dev/null
snapshot 2
sleep $((seconds / 5))
say "restarting PostgreSQL"
bash "$root/scripts/pg-test-cluster.sh" restart "$pg_port"
snapshot 3
wait "$load"
snapshot 4

# --- checks -----------------------------------------------------------------------------------------
source "$root/scripts/load-checks.sh"
load_calls "$work/calls.csv" psql_ -d drvcluster
say "calls by action answered OK: $(sql "SELECT string_agg(action || ' ' || n, ', ' ORDER BY action)
                               FROM (SELECT action, count(*) n FROM load_calls WHERE result = 'OK' GROUP BY action) r")"
ok=$(sql "SELECT count(*) FROM load_calls WHERE result = 'OK'")
[ "$ok" -gt 0 ] || { say "no call was answered OK" >&2; failed=1; }
check_ok_calls
check "advisory locks held after the load" "$(sql "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'")"
for i in 1 3; do
  idle=0 line=""
  for p in 1 2 3 4; do
    n=$((at[$i,$p] - at[$i,$((p - 1))]))
    line+=" ${phase_names[$((p - 1))]}..${phase_names[$p]} $n"
    [ "$n" -gt 0 ] || idle=$((idle + 1))
  done
  say "instance $i served:$line"
  check "phases instance $i served no call" "$idle"
done

# The survivors stop as SIGTERM asks: every call answered, exit status 0.
for i in 1 3; do
  kill -TERM "${pids[$i]}"
  status=0
  wait "${pids[$i]}" || status=$?
  check "instance $i exit status after SIGTERM" "$status"
done
pids=()
[ "$failed" = 0 ] && say "all checks hold" || say "CHECKS FAILED (console logs: DRV_CLUSTER_KEEP=folder)"
exit "$failed"
