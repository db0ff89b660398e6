#!/usr/bin/env bash
# The message monitor as a person uses it (tests/monitor/browser_test.js in Debian's chromium,
# headless, driven by puppeteer-core): once on SQLite and, when DRV_TEST_PG_PORT names a cluster of
# scripts/pg-test-cluster.sh, once on PostgreSQL.
#   scripts/monitor-browser-test.sh [build dir]                      (default build-test)
#   scripts/monitor-browser-test.sh --screenshots DIR [build dir]    the four pages as PNGs (SQLite,
#                                                                    with a week of made-up traffic)
# The program runs in a network namespace of its own (one instance per namespace), so root only;
# PostgreSQL is reached through its unix socket, which every namespace sees.
set -euo pipefail
cd "$(dirname "$0")/.."
shots=""
if [ "${1:-}" = --screenshots ]; then
  mkdir -p "$2"
  shots=$(realpath "$2")
  shift 2
fi
build=$(realpath "${1:-build-test}")

if [ -z "${DRV_MONITOR_IN_NAMESPACE:-}" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "monitor browser test skipped: it needs root for a network namespace; CI runs it as root"
    exit 0
  fi
  exec env DRV_MONITOR_IN_NAMESPACE=1 unshare --net -- bash "$0" ${shots:+--screenshots "$shots"} "$build"
fi
ip link set lo up

program=$build/src/app/draveltows
modules=$PWD/tools/browser/node_modules
[ -x /usr/bin/chromium ] || { echo "chromium is not installed: scripts/setup.sh installs it" >&2; exit 1; }
[ -d "$modules/puppeteer-core" ] || { echo "puppeteer-core is not installed: scripts/setup.sh installs it" >&2; exit 1; }

work=$(mktemp -d)
service=""
pgdb=""
cleanup() {
  [ -n "$service" ] && kill "$service" 2>/dev/null && wait "$service" 2>/dev/null
  [ -n "$pgdb" ] && psql -q -h "/tmp/drv-pg-$DRV_TEST_PG_PORT" -p "$DRV_TEST_PG_PORT" -U postgres \
    -c "DROP DATABASE IF EXISTS $pgdb" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

port=18443
url=https://127.0.0.1:$port
user=destek
password="Izleme-$RANDOM-$RANDOM"

send() {  # send FILE: one osImpExpInterface call; prints its result
  curl -ksS --max-time 60 "$url/soap/IDraveltoWS" -H 'Content-Type: text/xml; charset=utf-8' \
    -H 'SOAPAction: "urn:DraveltoWSIntf-IDraveltoWS#osImpExpInterface"' --data-binary "@$1" |
    grep -o '<result>[^<]*</result>' | head -n 1
}

# A week of made-up calls in the log, so that the charts of the screenshots show something.
made_up_traffic() {
  sqlite3 "$1" <<'SQL'
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000),
t(i, at) AS (SELECT i, datetime('now', 'localtime', '-' || (i * 30) || ' seconds') FROM n)
INSERT INTO DRV_Message (MessageTime, MessageType, ActionCode, webServiceReqId, processType, InOut, MessageXML,
                         ResponseXML, insert_user, Status)
SELECT at, 'IMPEXP', CASE i % 5 WHEN 0 THEN 'J' WHEN 1 THEN 'IU' WHEN 2 THEN 'GPI' ELSE 'I' END,
       printf('ERP-2026-%06d', 900000 - i), CASE i % 4 WHEN 0 THEN 'EX' ELSE 'IM' END, 'GELEN',
       '<ImpExpInterface/>', '', 0, CASE WHEN i % 9 = 0 OR (i % 60) BETWEEN 20 AND 23 THEN 10 ELSE 1 END
FROM t WHERE i % 4 <> 0 OR CAST(strftime('%H', at) AS INTEGER) BETWEEN 8 AND 18;
INSERT INTO DRV_MessageReturn (MessageID, errorCode, errorDescription)
SELECT MessageID, CASE MessageID % 3 WHEN 0 THEN '150' WHEN 1 THEN '999' ELSE '183' END, 'örnek'
FROM DRV_Message WHERE Status = 10 AND MessageXML = '<ImpExpInterface/>';
SQL
}

run() {
  local backend=$1 dir=$work/$1
  mkdir -p "$dir"
  printf '%s\n' "$password" | "$program" monitor-user "$user" >"$dir/monitor.users"
  chmod 600 "$dir/monitor.users"
  local database
  if [ "$backend" = sqlite ]; then
    database="Backend=sqlite
Server=$dir/DraveltoWS.db"
  else
    pgdb=drv_monitor_browser_$$
    psql -q -h "/tmp/drv-pg-$DRV_TEST_PG_PORT" -p "$DRV_TEST_PG_PORT" -U postgres -c "CREATE DATABASE $pgdb" >/dev/null
    database="Backend=postgresql
Server=/tmp/drv-pg-$DRV_TEST_PG_PORT
Port=$DRV_TEST_PG_PORT
Database=$pgdb
User=postgres"
  fi
  cat >"$dir/DraveltoWS.ini" <<INI
[Default]
PortNumber=$port
[Certificate]
PublicCertificateFile=$dir/service.crt
PrivateKeyFile=$dir/service.pem
[Security]
MonitoringClients=127.0.0.1
[Database]
$database
[Monitoring]
Pages=1
UsersFile=monitor.users
INI
  [ "$backend" = sqlite ] || "$program" init-db --config "$dir/DraveltoWS.ini" >/dev/null
  # Pictures with the operator's Turkish dates on the console, where the locale is there.
  local lang=()
  [ -n "$shots" ] && locale -a 2>/dev/null | grep -qi '^tr_TR\.utf8$' && lang=(LC_TIME=tr_TR.UTF-8)
  env "${lang[@]}" "$program" --config "$dir/DraveltoWS.ini" --dev-certificate >"$dir/console.log" 2>&1 &
  service=$!
  for _ in $(seq 100); do
    curl -ks -o /dev/null "$url/wsdl" && break
    sleep 0.2
  done
  [ -n "$shots" ] && made_up_traffic "$dir/DraveltoWS.db"

  local tag=$backend-$RANDOM first second script
  first=BRW-I-$tag
  second=BRW-IU-$tag
  script="X<script>window.__x=1</script>"
  sed "s|ERP-2026-000101|$first|" examples/I.xml >"$dir/first.xml"
  sed "s|ERP-2026-000102|$second|" examples/IU.xml >"$dir/second.xml"
  sed "s|ERP-2026-000101|X\&lt;script\&gt;window.__x=1\&lt;/script\&gt;|" examples/I.xml >"$dir/script.xml"
  echo "$backend: I $(send "$dir/first.xml"), IU $(send "$dir/second.xml"), <script> $(send "$dir/script.xml")"

  URL=$url OTHER_URL="https://[::1]:$port" USER_NAME=$user PASSWORD=$password REQ_FIRST=$first \
    REQ_SECOND=$second REQ_SCRIPT=$script SHOTS=$shots NODE_PATH=$modules \
    node tests/monitor/browser_test.js || { tail -20 "$dir/console.log" >&2; return 1; }
  kill "$service"
  wait "$service" || true
  service=""
}

if [ -n "$shots" ]; then
  run sqlite
  exit 0
fi
run sqlite
if [ -n "${DRV_TEST_PG_PORT:-}" ]; then
  run postgresql
else
  echo "monitor browser test: no PostgreSQL cluster (DRV_TEST_PG_PORT); SQLite only"
fi
