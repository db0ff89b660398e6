#!/usr/bin/env bash
# What the message monitor costs the calls: the logged "999" call of bench/load (32 keep-alive
# clients, wrk) on PostgreSQL, alone and while a browser's worth of page requests runs beside it
# (the four pages once a second: traffic, the newest calls, one call, the live events), windows
# alternating DRV_LOAD_PAIRS times (default 3) of DRV_LOAD_SECONDS (default 10). Prints calls/s of
# each window and the median ratio (with pages / alone).
#   bench/monitor/load.sh [build dir]     (default build-bench; needs root: a network namespace)
# Starts its own PostgreSQL cluster (DRV_LOAD_PG_PORT, default 55991) and stops it at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-$root/build-bench}")
program=$build/src/app/draveltows
seconds=${DRV_LOAD_SECONDS:-10}
pairs=${DRV_LOAD_PAIRS:-3}
pg_port=${DRV_LOAD_PG_PORT:-55991}
[ -x "$program" ] || { echo "no $program: build it first" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is not installed (apt install wrk)" >&2; exit 1; }
if [ -z "${DRV_LOAD_NETNS:-}" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "needs root for a network namespace" >&2; exit 1; }
  exec env DRV_LOAD_NETNS=1 unshare -n bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi

work=$(mktemp -d /tmp/drv-monitor-load.XXXXXX)
chmod 755 "$work"
svc="" pages=""
cleanup() {
  [ -n "$pages" ] && kill "$pages" 2>/dev/null
  [ -n "$svc" ] && kill "$svc" 2>/dev/null && wait "$svc" 2>/dev/null
  bash "$root/scripts/pg-test-cluster.sh" stop "$pg_port" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
bash "$root/scripts/pg-test-cluster.sh" start "$pg_port" >/dev/null
socket=/tmp/drv-pg-$pg_port
psql -q -h "$socket" -p "$pg_port" -U postgres -c "CREATE DATABASE drvmonload" >/dev/null

port=58445
url=https://127.0.0.1:$port
printf 'load-pass\n' | "$program" monitor-user load >"$work/monitor.users"
chmod 600 "$work/monitor.users"
cat >"$work/DraveltoWS.ini" <<INI
[Default]
PortNumber=$port
[Certificate]
PublicCertificateFile=$work/service.crt
PrivateKeyFile=$work/service.pem
[Database]
Backend=postgresql
Server=$socket
Port=$pg_port
Database=drvmonload
User=postgres
[Monitoring]
Pages=1
UsersFile=monitor.users
INI
"$program" init-db --config "$work/DraveltoWS.ini" >/dev/null
"$program" --config "$work/DraveltoWS.ini" --dev-certificate >/dev/null 2>&1 &
svc=$!
for _ in $(seq 100); do curl -ks -o /dev/null "$url/wsdl" && break; sleep 0.2; done

soap_ns='xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"'
printf '<s:Envelope %s><s:Body><tns:ImpExpInterface xmlns:tns="urn:DraveltoWSIntf"><actionCode>I</actionCode><webServiceReqId>LOAD-1</webServiceReqId><processType>IM</processType></tns:ImpExpInterface></s:Body></s:Envelope>' \
  "$soap_ns" >"$work/refused.xml"
cat >"$work/post.lua" <<'LUA'
wrk.method = "POST"
wrk.headers["Content-Type"] = "text/xml; charset=utf-8"
wrk.headers["SOAPAction"] = '"urn:DraveltoWSIntf-IDraveltoWS#osImpExpInterface"'
local f = assert(io.open(os.getenv("BODY_FILE"), "rb"))
wrk.body = f:read("*a")
f:close()
LUA
load() {
  BODY_FILE=$work/refused.xml wrk -t2 -c32 -d"${1}s" --timeout 60s -s "$work/post.lua" "$url/soap/IDraveltoWS" |
    awk '/^Requests\/sec:/ {print $2}'
}
# The pages a support person keeps open, each asked for once a second over one kept connection.
browse() {
  while :; do
    curl -ksS -u load:load-pass -o /dev/null -o /dev/null -o /dev/null -o /dev/null \
      "$url/monitor" "$url/monitor/calls" "$url/monitor/call?id=1" "$url/monitor/live/events?after=0" || true
    sleep 1
  done
}
load 3 >/dev/null  # warm-up: connections, caches, a log to read
alone=() with=()
for _ in $(seq "$pairs"); do
  alone+=("$(load "$seconds")")
  browse &
  pages=$!
  with+=("$(load "$seconds")")
  kill "$pages"
  wait "$pages" 2>/dev/null || true
  pages=""
done
echo "logged 999 calls/s alone:      ${alone[*]}"
echo "logged 999 calls/s with pages: ${with[*]}"
ratios=$(for i in "${!alone[@]}"; do awk -v a="${alone[$i]}" -v w="${with[$i]}" 'BEGIN {printf "%.3f\n", w / a}'; done | sort -n)
echo "ratio with pages / alone (median of $pairs): $(sed -n "$(((pairs + 1) / 2))p" <<<"$ratios")"
