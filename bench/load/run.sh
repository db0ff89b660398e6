#!/usr/bin/env bash
# Load benchmark of the service against anchors on the same machine, on loopback:
#   fault      a SOAP fault for a malformed envelope (no database)   vs nginx returning a body of
#              the same size, per server CPU-second (32 keep-alive TLS 1.2 connections)
#   servicetest ServiceTest on SQLite                                vs the same nginx, requests/s
#   logged999  a call answered "999" and logged, on PostgreSQL      vs pgbench replaying the same
#              statements over 32 kept connections; p50 and p99 of the service
#   handshake  one client, a full TLS handshake per request          vs nginx, mean time per request
#   invoices   32 concurrent 2,000-line invoices (about 8 MB each), PostgreSQL: peak RSS against
#              the bodies in flight, and RSS 10 s after the burst against RSS before it
#   coldstart  32 keep-alive clients sending the logged "999" call from the moment a freshly started
#              service answers: p99 and the slowest call of the first 10 s against the next 10 s
# Every pair runs back to back DRV_LOAD_PAIRS times (default 3); the median ratio is printed.
#
# Needs the Release build of the README (build-bench, or DRV_BENCH_BUILD), PostgreSQL's server
# binaries (scripts/setup.sh), nginx and wrk (installed here when missing). Starts its own
# PostgreSQL cluster (port DRV_LOAD_PG_PORT, default 55990) and nginx, and stops them at the end.
# The load generators share the machine's cores: read the ratios, not the absolute figures.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${DRV_BENCH_BUILD:-$root/build-bench}
bin=$build/src/app/draveltows
seconds=${DRV_LOAD_SECONDS:-5}
pairs=${DRV_LOAD_PAIRS:-3}
pg_port=${DRV_LOAD_PG_PORT:-55990}
svc_port=${DRV_LOAD_PORT:-58443}
nginx_port=${DRV_LOAD_NGINX_PORT:-58444}
only=${DRV_LOAD_ONLY:-fault servicetest logged999 handshake invoices coldstart}

for b in "$bin" "$build/bench/memory/memory_bench"; do
  [ -x "$b" ] || { echo "no $b: build it first (README, Benchmarks)" >&2; exit 1; }
done
need=()
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || need+=(nginx)
command -v wrk >/dev/null || need+=(wrk)
command -v pgbench >/dev/null || need+=(postgresql-contrib)
if [ "${#need[@]}" -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
# As root, the run gets a network namespace of its own: its ports, and the machine-wide name the
# service holds while it runs, are then apart from any other copy running on the machine.
if [ -z "${DRV_LOAD_NETNS:-}" ] && [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && command -v ip >/dev/null; then
  exec env DRV_LOAD_NETNS=1 unshare -n bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
hz=$(getconf CLK_TCK)

work=$(mktemp -d /tmp/drv-load.XXXXXX)
chmod 755 "$work"
svc_pid="" nginx_pid=""
cleanup() {
  [ -n "$svc_pid" ] && kill "$svc_pid" 2>/dev/null && wait "$svc_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  bash "$root/scripts/pg-test-cluster.sh" stop "$pg_port" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# --- helpers ----------------------------------------------------------------------------------
cpu_ticks() {  # utime + stime of the given processes
  local t=0 p
  for p in "$@"; do
    [ -r "/proc/$p/stat" ] || continue
    t=$((t + $(awk '{print $14 + $15}' "/proc/$p/stat")))
  done
  echo "$t"
}
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", (b > 0 ? a / b : 0)}'; }
to_ms() {  # wrk's "1.23ms" / "950.00us" / "1.10s" -> milliseconds
  awk -v v="$1" 'BEGIN {
    if (v ~ /us$/) {sub(/us$/, "", v); printf "%.3f", v / 1000}
    else if (v ~ /ms$/) {sub(/ms$/, "", v); printf "%.3f", v}
    else if (v ~ /s$/) {sub(/s$/, "", v); printf "%.3f", v * 1000}
    else if (v ~ /m$/) {sub(/m$/, "", v); printf "%.3f", v * 60000} }'
}

cat >"$work/post.lua" <<'LUA'
wrk.method = "POST"
wrk.headers["Content-Type"] = "text/xml; charset=utf-8"
wrk.headers["SOAPAction"] = os.getenv("SOAP_ACTION") or ""
if os.getenv("CLOSE") == "1" then wrk.headers["Connection"] = "close" end
local f = assert(io.open(os.getenv("BODY_FILE"), "rb"))
wrk.body = f:read("*a")
f:close()
-- A body holding "@@GUID@@" gets a new value there per request (a new invoice each time).
local b, e = wrk.body:find("@@GUID@@", 1, true)
if b then
  local head, tail, n = wrk.body:sub(1, b - 1), wrk.body:sub(e + 1), 0
  local prefix = tostring(os.time()) .. "-" .. tostring(math.random(1000000))
  request = function()
    n = n + 1
    return wrk.format(nil, nil, nil, head .. prefix .. "-" .. n .. tail)
  end
end
LUA

# wrk_run URL BODY ACTION CONNECTIONS [close] -> "requests_per_s mean_ms p50_ms p99_ms requests max_ms"
wrk_run() {
  local url=$1 body=$2 action=$3 conns=$4 close=${5:-0} out threads=2
  [ "$conns" -lt 2 ] && threads=1
  out=$(BODY_FILE=$body SOAP_ACTION=$action CLOSE=$close \
    wrk -t"$threads" -c"$conns" -d"${seconds}s" --timeout 60s --latency -s "$work/post.lua" "$url")
  local rps mean p50 p99 n max
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  mean=$(to_ms "$(awk '$1 == "Latency" && NF >= 4 {print $2; exit}' <<<"$out")")
  p50=$(to_ms "$(awk '$1 == "50%" {print $2}' <<<"$out")")
  p99=$(to_ms "$(awk '$1 == "99%" {print $2}' <<<"$out")")
  n=$(awk '/requests in/ {print $1}' <<<"$out")
  max=$(to_ms "$(awk '$1 == "Latency" && NF >= 4 {print $4; exit}' <<<"$out")")
  if grep -q "Non-2xx\|Socket errors" <<<"$out" && [ "${DRV_LOAD_VERBOSE:-0}" = 1 ]; then echo "$out" >&2; fi
  echo "$rps $mean $p50 $p99 $n $max"
}

# --- fixtures ---------------------------------------------------------------------------------
soap_ns='xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"'
action_imp='"urn:DraveltoWSIntf-IDraveltoWS#osImpExpInterface"'
action_test='"urn:DraveltoWSIntf-IDraveltoWS#ServiceTest"'
printf '<s:Envelope %s><s:Body><ImpExpInterface><actionCode>I</actionCode' "$soap_ns" >"$work/malformed.xml"
printf '<s:Envelope %s><s:Body><ServiceTest/></s:Body></s:Envelope>' "$soap_ns" >"$work/servicetest.xml"
# Refused before any operation runs (no invoice for an invoice action code), then logged.
printf '<s:Envelope %s><s:Body><tns:ImpExpInterface xmlns:tns="urn:DraveltoWSIntf"><actionCode>I</actionCode><webServiceReqId>LOAD-1</webServiceReqId><processType>IM</processType></tns:ImpExpInterface></s:Body></s:Envelope>' \
  "$soap_ns" >"$work/refused.xml"
# A valid "I" of the fixture's first invoice, its first line repeated 2,000 times (every field of a
# line filled), as the memory benchmark makes it; its GUID becomes "@@GUID@@", replaced per request.
"$build/bench/memory/memory_bench" --write-invoice "$work/invoice-fixture.xml" 2000
sed 's|<invGUID>[^<]*</invGUID>|<invGUID>@@GUID@@</invGUID>|' "$work/invoice-fixture.xml" >"$work/invoice.xml"
invoice_bytes=$(stat -c %s "$work/invoice.xml")

# --- PostgreSQL and the service ---------------------------------------------------------------
eval "$(bash "$root/scripts/pg-test-cluster.sh" start "$pg_port")"
psql_() { psql -X -q -h 127.0.0.1 -p "$pg_port" -U postgres "$@"; }
psql_ -d postgres -c "DROP DATABASE IF EXISTS drvload" -c "CREATE DATABASE drvload"

write_ini() {  # backend server database
  cat >"$work/DraveltoWS.ini" <<INI
[Default]
PortNumber=$svc_port
[Certificate]
PublicCertificateFile=$work/cert.pem
PrivateKeyFile=$work/key.pem
[Database]
Backend=$1
Server=$2
Database=$3
User=postgres
Port=$pg_port
INI
}

start_service() {  # backend server database
  write_ini "$@"
  if [ "$1" != none ]; then "$bin" --config "$work/DraveltoWS.ini" init-db >/dev/null; fi
  (cd "$work" && exec "$bin" --config "$work/DraveltoWS.ini" --dev-certificate >/dev/null 2>"$work/service.err") &
  svc_pid=$!
  for _ in $(seq 100); do
    curl -sk -o /dev/null "https://127.0.0.1:$svc_port/wsdl" && return 0
    sleep 0.1
  done
  cat "$work/service.err" >&2
  echo "the service did not start" >&2
  exit 1
}
stop_service() {
  kill "$svc_pid" 2>/dev/null || true
  wait "$svc_pid" 2>/dev/null || true
  svc_pid=""
}
svc_url="https://127.0.0.1:$svc_port/soap/IDraveltoWS"

# --- nginx ------------------------------------------------------------------------------------
start_nginx() {  # the body to answer with
  mkdir -p "$work/nginx"
  local body
  body=$(sed "s/'/\\\\'/g" "$1")
  cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
$([ "$(id -u)" -eq 0 ] && echo "user root;")
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port ssl;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    ssl_protocols TLSv1.2;
    ssl_session_cache off;
    ssl_session_tickets off;
    keepalive_requests 1000000;
    location / {
      default_type "text/xml; charset=utf-8";
      return 200 '$body';
    }
  }
}
CONF
  "$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
  nginx_pid=$!
  for _ in $(seq 50); do
    curl -sk -o /dev/null "https://127.0.0.1:$nginx_port/" && return 0
    sleep 0.1
  done
  echo "nginx did not start" >&2
  exit 1
}
nginx_pids() { echo "$nginx_pid" $(pgrep -P "$nginx_pid" || true); }
stop_nginx() {
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=""
}
nginx_url="https://127.0.0.1:$nginx_port/soap/IDraveltoWS"

# measured URL BODY ACTION CONNS CLOSE PIDS... -> "rps per_cpu_s mean p50 p99"
measured() {
  local url=$1 body=$2 action=$3 conns=$4 close=$5
  shift 5
  local before after r
  before=$(cpu_ticks "$@")
  r=$(wrk_run "$url" "$body" "$action" "$conns" "$close")
  after=$(cpu_ticks "$@")
  read -r rps mean p50 p99 n _ <<<"$r"
  local cpu_s
  cpu_s=$(awk -v t=$((after - before)) -v hz="$hz" 'BEGIN {print t / hz}')
  echo "$rps $(ratio "$n" "$cpu_s") $mean $p50 $p99"
}

declare -A results
report() { printf '%-12s %s\n' "$1" "$2"; }

# --- fault and handshake: no database ---------------------------------------------------------
if grep -qw "fault\|handshake" <<<"$only"; then
  start_service none "" ""
  curl -sk -H "SOAPAction: $action_imp" --data-binary @"$work/malformed.xml" "$svc_url" >"$work/fault-answer.xml" || true
  start_nginx "$work/fault-answer.xml"
  if grep -qw fault <<<"$only"; then
    ratios=()
    for i in $(seq "$pairs"); do
      read -r s_rps s_cpu _ _ _ <<<"$(measured "$svc_url" "$work/malformed.xml" "$action_imp" 32 0 "$svc_pid")"
      read -r n_rps n_cpu _ _ _ <<<"$(measured "$nginx_url" "$work/malformed.xml" "$action_imp" 32 0 $(nginx_pids))"
      echo "  fault pair $i: service $s_rps req/s, $s_cpu per CPU-s; nginx $n_rps req/s, $n_cpu per CPU-s"
      ratios+=("$(ratio "$s_cpu" "$n_cpu")")
    done
    results[fault]="$(printf '%s\n' "${ratios[@]}" | median) of nginx per server CPU-second (goal >= 0.5)"
  fi
  if grep -qw handshake <<<"$only"; then
    ratios=()
    for i in $(seq "$pairs"); do
      # Connect, handshake, request and answer: the inverse of the rate of one client.
      read -r s_rps _ _ _ _ <<<"$(measured "$svc_url" "$work/malformed.xml" "$action_imp" 1 1 "$svc_pid")"
      read -r n_rps _ _ _ _ <<<"$(measured "$nginx_url" "$work/malformed.xml" "$action_imp" 1 1 $(nginx_pids))"
      s_mean=$(ratio 1000 "$s_rps")
      n_mean=$(ratio 1000 "$n_rps")
      echo "  handshake pair $i: service $s_mean ms, nginx $n_mean ms per request"
      ratios+=("$(ratio "$s_mean" "$n_mean")")
    done
    results[handshake]="$(printf '%s\n' "${ratios[@]}" | median) x nginx's time per request (goal <= 2)"
  fi
  stop_service
fi

# --- ServiceTest on SQLite --------------------------------------------------------------------
if grep -qw servicetest <<<"$only"; then
  start_service sqlite "$work/load.db" ""
  [ -n "$nginx_pid" ] || start_nginx "$work/servicetest.xml"
  ratios=()
  for i in $(seq "$pairs"); do
    read -r s_rps s_cpu _ _ _ <<<"$(measured "$svc_url" "$work/servicetest.xml" "$action_test" 32 0 "$svc_pid")"
    read -r n_rps n_cpu _ _ _ <<<"$(measured "$nginx_url" "$work/servicetest.xml" "$action_test" 32 0 $(nginx_pids))"
    echo "  servicetest pair $i: service $s_rps req/s ($s_cpu per CPU-s); nginx $n_rps req/s"
    ratios+=("$(ratio "$s_rps" "$n_rps")")
  done
  results[servicetest]="$(printf '%s\n' "${ratios[@]}" | median) of nginx's requests/s"
  stop_service
fi
[ -n "$nginx_pid" ] && stop_nginx

# --- PostgreSQL: the logged "999" call against pgbench ----------------------------------------
pg_log=$(ls -d /tmp/drv-pg-"$pg_port")/server.log
if grep -qw "logged999\|invoices" <<<"$only"; then
  start_service postgresql 127.0.0.1 drvload
fi
if grep -qw logged999 <<<"$only"; then
  # The statements of one call, as the server sees them (after a first call has warmed the pool).
  curl -sk -o /dev/null -H "SOAPAction: $action_imp" --data-binary @"$work/refused.xml" "$svc_url"
  psql_ -d postgres -c "ALTER SYSTEM SET log_statement = 'all'" -c "SELECT pg_reload_conf()" >/dev/null
  sleep 0.5
  mark=$(wc -l <"$pg_log")
  curl -sk -o "$work/refused-answer.xml" -H "SOAPAction: $action_imp" --data-binary @"$work/refused.xml" "$svc_url"
  sleep 0.5
  psql_ -d postgres -c "ALTER SYSTEM RESET log_statement" -c "SELECT pg_reload_conf()" >/dev/null
  tail -n +"$((mark + 1))" "$pg_log" | grep "LOG:  \(statement\|execute\)" | grep -v "ALTER SYSTEM\|pg_reload_conf" |
    cut -c1-160 >"$work/statements.txt" || true
  statements=$(wc -l <"$work/statements.txt")
  [ "${DRV_LOAD_VERBOSE:-0}" = 1 ] && cat "$work/statements.txt" >&2
  grep -q ">999<" "$work/refused-answer.xml" || { echo "the refused call was not answered 999" >&2; cat "$work/refused-answer.xml" >&2; }
  echo "  a logged 999 call runs $statements statements"
  # The same statements, with a request of the same size, replayed by pgbench one by one (four
  # round trips; the service sends BEGIN with the first INSERT and the second with COMMIT).
  cat >"$work/replay.sql" <<'SQL'
BEGIN;
INSERT INTO DRV_Message (MessageTime, MessageType, ActionCode, webServiceReqId, processType, InOut, MessageXML, ResponseXML, insert_user, Status) VALUES (CAST(now() AS TIMESTAMP), 'IMPEXP', 'I', 'LOAD-1', 'IM', 'GELEN', '<ImpExpInterface>
  <actionCode>I</actionCode>
  <webServiceReqId>LOAD-1</webServiceReqId>
  <processType>IM</processType>
</ImpExpInterface>', '', 0, 10) RETURNING MessageID \gset
INSERT INTO DRV_MessageReturn (MessageID, errorCode, errorDescription) VALUES (:messageid, '999', 'Zorunlu alanlar eksik: invoice');
COMMIT;
SQL
  # Warm-up: the pool opens its connections.
  seconds=1 wrk_run "$svc_url" "$work/refused.xml" "$action_imp" 32 0 >/dev/null
  ratios=()
  p99s=()
  for i in $(seq "$pairs"); do
    read -r s_rps _ _ s_p50 s_p99 <<<"$(measured "$svc_url" "$work/refused.xml" "$action_imp" 32 0 "$svc_pid")"
    b_tps=$(pgbench -h 127.0.0.1 -p "$pg_port" -U postgres -n -M extended -c 32 -j 2 -T "$seconds" \
      -f "$work/replay.sql" drvload 2>/dev/null | awk '/^tps/ {print $3}')
    echo "  logged999 pair $i: service $s_rps calls/s (p50 $s_p50 ms, p99 $s_p99 ms); pgbench $b_tps tx/s"
    ratios+=("$(ratio "$s_rps" "$b_tps")")
    p99s+=("$s_p99")
  done
  results[logged999]="$(printf '%s\n' "${ratios[@]}" | median) of pgbench's replay (goal >= 0.7); p99 $(printf '%s\n' "${p99s[@]}" | median) ms (goal < 50); $statements statements per call"
fi

# --- large invoices: RSS --------------------------------------------------------------------
if grep -qw invoices <<<"$only"; then
  curl -sk -o /dev/null -H "SOAPAction: $action_test" --data-binary @"$work/servicetest.xml" "$svc_url"
  sed 's/@@GUID@@/LOAD-CHECK/' "$work/invoice.xml" >"$work/invoice-check.xml"
  curl -sk -o "$work/invoice-answer.xml" -H "SOAPAction: $action_imp" --data-binary @"$work/invoice-check.xml" "$svc_url"
  grep -q "<result>OK</result>" "$work/invoice-answer.xml" ||
    { echo "the invoice was not saved:" >&2; head -c 600 "$work/invoice-answer.xml" >&2; echo >&2; }
  saved_before=$(psql_ -d drvload -tAc "SELECT COUNT(*) FROM DRV_Message WHERE ActionCode = 'I' AND Status = 1")
  sleep 3  # past the 2 s after which the service gives a large request's memory back
  idle=$(rss_kb "$svc_pid")
  peak=$idle
  BODY_FILE=$work/invoice.xml SOAP_ACTION=$action_imp CLOSE=0 \
    wrk -t2 -c32 -d"${DRV_LOAD_INVOICE_SECONDS:-30}s" --timeout 120s -s "$work/post.lua" "$svc_url" >"$work/invoices.out" &
  wrk_pid=$!
  while kill -0 "$wrk_pid" 2>/dev/null; do
    r=$(rss_kb "$svc_pid")
    [ "$r" -gt "$peak" ] && peak=$r
    sleep 0.1
  done
  wait "$wrk_pid" || true
  done_requests=$(awk '/requests in/ {print $1}' "$work/invoices.out")
  refused=$(awk '/Non-2xx/ {print $NF}' "$work/invoices.out")
  saved=$(($(psql_ -d drvload -tAc "SELECT COUNT(*) FROM DRV_Message WHERE ActionCode = 'I' AND Status = 1") - saved_before))
  ticks=0
  after=$(rss_kb "$svc_pid")
  while [ "$after" -gt $((idle * 2)) ] && [ "$ticks" -lt 100 ]; do
    sleep 0.1
    ticks=$((ticks + 1))
    after=$(rss_kb "$svc_pid")
  done
  sleep_s=$(awk -v n="$ticks" 'BEGIN {print n / 10}')
  bodies_kb=$((32 * invoice_bytes / 1024))
  echo "  invoices: $done_requests answered, ${refused:-0} of them refused as busy, $saved saved; body $((invoice_bytes / 1024)) KB; idle RSS $idle KB, peak $peak KB, ${sleep_s}s after the burst $after KB"
  results[invoices]="peak RSS $(ratio "$peak" "$bodies_kb") x the 32 bodies (goal <= 3); after the burst $(ratio "$after" "$idle") x idle RSS within ${sleep_s}s (goal <= 2 within 10 s)"
fi
[ -n "$svc_pid" ] && stop_service

# --- cold start: the first 10 s after a start against the next 10 s ---------------------------
if grep -qw coldstart <<<"$only"; then
  ratios=()
  maxes=()
  for i in $(seq "$pairs"); do
    started=$(date +%s%N)
    start_service postgresql 127.0.0.1 drvload
    ready_ms=$((($(date +%s%N) - started) / 1000000))
    read -r c_rps _ c_p50 c_p99 c_n c_max <<<"$(seconds=10 wrk_run "$svc_url" "$work/refused.xml" "$action_imp" 32 0)"
    read -r w_rps _ w_p50 w_p99 w_n w_max <<<"$(seconds=10 wrk_run "$svc_url" "$work/refused.xml" "$action_imp" 32 0)"
    stop_service
    echo "  coldstart $i: answering ${ready_ms} ms after the start (init-db included); first 10 s: $c_n calls, p50 $c_p50 ms, p99 $c_p99 ms, slowest $c_max ms; next 10 s: $w_n calls, p50 $w_p50 ms, p99 $w_p99 ms, slowest $w_max ms"
    ratios+=("$(ratio "$c_p99" "$w_p99")")
    maxes+=("$c_max")
  done
  results[coldstart]="p99 of the first 10 s $(printf '%s\n' "${ratios[@]}" | median) x the next 10 s' (goal <= 2); slowest call of the first 10 s $(printf '%s\n' "${maxes[@]}" | median) ms (goal <= 1000)"
fi

echo
echo "Ratios (medians of $pairs pairs, ${seconds}s each; load generators share the cores):"
for k in fault servicetest logged999 handshake invoices coldstart; do
  [ -n "${results[$k]:-}" ] && report "$k" "${results[$k]}"
done
