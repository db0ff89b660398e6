#!/usr/bin/env bash
# Soak: one instance on PostgreSQL under a steady mixed load (bench/soak/mixed_load.py: stories of
# new invoices and job orders, all eleven action codes) for DRV_SOAK_MINUTES (default 60), sampling
# every DRV_SOAK_EVERY seconds (default 10) the service's RSS, open descriptors and threads, the
# database connections its calls hold (/metrics) and the server processes of its database
# (pg_stat_activity). Writes samples.csv, calls.csv, report.txt and soak.png to DRV_SOAK_OUT
# (default bench/soak/out) and says whether each is flat after the warm-up (first 5 minutes):
#   RSS growth after the warm-up < 5 %, descriptors and connections flat, p99 of the last 10
#   minutes within 1.2x of the first 10 (with runs under 20 minutes: the first and last third).
#
# Needs the Release build of the README (build-bench, or DRV_SOAK_BUILD), PostgreSQL's server
# binaries (scripts/setup.sh), python3 and gnuplot. Not a test: it measures.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${DRV_SOAK_BUILD:-$root/build-bench}
bin=$build/src/app/draveltows
minutes=${DRV_SOAK_MINUTES:-60}
every=${DRV_SOAK_EVERY:-10}
rate=${DRV_SOAK_RATE:-20}
clients=${DRV_SOAK_CLIENTS:-4}
pg_port=${DRV_SOAK_PG_PORT:-55991}
svc_port=${DRV_SOAK_PORT:-58445}
out=${DRV_SOAK_OUT:-$root/bench/soak/out}

[ -x "$bin" ] || { echo "no $bin: build it first (README, Benchmarks)" >&2; exit 1; }
command -v gnuplot >/dev/null || { echo "gnuplot is missing (apt-get install gnuplot-nox)" >&2; exit 1; }
# As root the run gets a network namespace of its own: its ports, and the machine-wide name the
# service holds while it runs, are then apart from any other copy running on the machine.
if [ -z "${DRV_SOAK_NETNS:-}" ] && [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && command -v ip >/dev/null; then
  exec env DRV_SOAK_NETNS=1 unshare -n bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
mkdir -p "$out"
work=$(mktemp -d /tmp/drv-soak.XXXXXX)
chmod 755 "$work"
svc_pid="" load_pid=""
cleanup() {
  [ -n "$load_pid" ] && kill "$load_pid" 2>/dev/null || true
  [ -n "$svc_pid" ] && kill "$svc_pid" 2>/dev/null && wait "$svc_pid" 2>/dev/null || true
  bash "$root/scripts/pg-test-cluster.sh" stop "$pg_port" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

eval "$(bash "$root/scripts/pg-test-cluster.sh" start "$pg_port")"
psql_() { psql -X -q -A -t -h 127.0.0.1 -p "$pg_port" -U postgres "$@"; }
psql_ -d postgres -c "DROP DATABASE IF EXISTS drvsoak" -c "CREATE DATABASE drvsoak"
cat >"$work/DraveltoWS.ini" <<INI
[Default]
PortNumber=$svc_port
[Certificate]
PublicCertificateFile=$work/cert.pem
PrivateKeyFile=$work/key.pem
[Database]
Backend=postgresql
Server=127.0.0.1
Database=drvsoak
User=postgres
Port=$pg_port
[Monitoring]
Enabled=1
INI
"$bin" --config "$work/DraveltoWS.ini" init-db >/dev/null
(cd "$work" && exec "$bin" --config "$work/DraveltoWS.ini" --dev-certificate >"$work/service.out" 2>&1) &
svc_pid=$!
for _ in $(seq 100); do
  curl -sk -o /dev/null "https://127.0.0.1:$svc_port/wsdl" && break
  sleep 0.1
done

seconds=$((minutes * 60))
python3 "$root/bench/soak/mixed_load.py" --target "127.0.0.1:$svc_port" --examples "$root/examples" \
  --clients "$clients" --rate "$rate" --seconds "$seconds" --out "$out/calls.csv" &
load_pid=$!

echo "t_s,rss_kb,fds,threads,db_in_use,db_server" >"$out/samples.csv"
start=$(date +%s)
while kill -0 "$load_pid" 2>/dev/null; do
  t=$(($(date +%s) - start))
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$svc_pid/status")
  threads=$(awk '/^Threads/ {print $2}' "/proc/$svc_pid/status")
  fds=$(ls "/proc/$svc_pid/fd" | wc -l)
  in_use=$(curl -sk "https://127.0.0.1:$svc_port/metrics" | awk '$1 == "draveltows_db_connections_in_use" {print $2}')
  server=$(psql_ -d postgres -c "SELECT count(*) FROM pg_stat_activity WHERE datname = 'drvsoak'")
  echo "$t,$rss,$fds,$threads,${in_use:-0},$server" >>"$out/samples.csv"
  sleep "$every"
done
wait "$load_pid" || true
load_pid=""

# --- report -------------------------------------------------------------------------------------
python3 - "$out" "$minutes" <<'PY' | tee "$out/report.txt"
import csv, sys
out, minutes = sys.argv[1], float(sys.argv[2])
samples = list(csv.DictReader(open(out + "/samples.csv")))
calls = list(csv.DictReader(open(out + "/calls.csv")))
warm = min(300.0, minutes * 60 / 4)
after = [s for s in samples if float(s["t_s"]) >= warm] or samples
def col(name, rows): return [float(r[name]) for r in rows]
def p99(v):
    v = sorted(v)
    return v[min(len(v) - 1, int(0.99 * len(v)))] if v else 0.0
results = {}
for r in calls: results[r["result"]] = results.get(r["result"], 0) + 1
total = len(calls)
span = float(calls[-1]["start_s"]) if calls else 0
print("calls %d in %.0f s (%.1f/s): %s" % (total, span, total / span if span else 0,
      ", ".join("%s %d" % kv for kv in sorted(results.items()))))
rss = col("rss_kb", after)
growth = (rss[-1] - rss[0]) / rss[0] * 100 if rss else 0
peak = (max(rss) - rss[0]) / rss[0] * 100 if rss else 0
print("RSS after warm-up: %.1f MB -> %.1f MB (%+.1f %%, peak %+.1f %%): %s" % (
    rss[0] / 1024, rss[-1] / 1024, growth, peak, "flat" if growth < 5 else "GROWS"))
for name in ("fds", "threads", "db_in_use", "db_server"):
    v = col(name, after)
    print("%-9s after warm-up: min %d, max %d, first %d, last %d: %s" % (
        name, min(v), max(v), v[0], v[-1], "flat" if v[-1] <= v[0] + 2 and max(v) - min(v) <= 8 else "MOVES"))
window = 600.0 if minutes >= 20 else minutes * 60 / 3
first = [float(r["latency_ms"]) for r in calls if float(r["start_s"]) < window and r["result"] in ("OK", "ER")]
last = [float(r["latency_ms"]) for r in calls if float(r["start_s"]) >= span - window and r["result"] in ("OK", "ER")]
a, b = p99(first), p99(last)
print("p99 latency: first %.0f s %.1f ms, last %.0f s %.1f ms: ratio %.2f (%s)" % (
    window, a, window, b, b / a if a else 0, "within 1.2x" if a and b / a <= 1.2 else "ABOVE 1.2x"))
PY

gnuplot <<GP
set terminal pngcairo size 1200,900 font "sans,10"
set output "$out/soak.png"
set datafile separator ","
set multiplot layout 3,1 title "DraveltoWS soak: ${minutes} min, ${rate} calls/s, ${clients} clients, PostgreSQL"
set xlabel "minutes"
set key outside right
set ylabel "MB"
plot "$out/samples.csv" every ::1 using (\$1/60):(\$2/1024) with lines title "RSS"
set ylabel "count"
plot "$out/samples.csv" every ::1 using (\$1/60):3 with lines title "fds", \
     "" every ::1 using (\$1/60):4 with lines title "threads", \
     "" every ::1 using (\$1/60):5 with lines title "db in use", \
     "" every ::1 using (\$1/60):6 with lines title "db server"
set ylabel "ms"
set logscale y
plot "$out/calls.csv" every ::1 using (\$1/60):2 with dots title "latency per call"
unset multiplot
GP
echo "plot: $out/soak.png"
