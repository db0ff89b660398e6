# The checks of a mixed load's calls (bench/soak/mixed_load.py's CSV) against the database they were
# served from, shared by scripts/cluster-test.sh and scripts/failover-test.sh. Source it after
# defining say (one line of output) and sql (one statement on that database; prints its value).
#   check NAME COUNT       prints the count; a check holds when it is 0, else failed=1
#   load_calls CSV PSQL... loads the CSV into the table load_calls (PSQL: psql with the database's options)
#   check_ok_calls         every "OK" has its log entry and its rows, no row is doubled
failed=0
check() {
  say "$(printf '%-52s %s' "$1" "$2")"
  [ "$2" = 0 ] || failed=1
}

load_calls() {
  local csv=$1
  shift
  sql "CREATE TABLE load_calls (start_s float, latency_ms float, target text, action text, key text,
       req_id text, http_status int, result text, codes text)"
  "$@" -c "\\copy load_calls FROM '$csv' WITH (FORMAT csv, HEADER true)"
  say "calls by result: $(sql "SELECT string_agg(result || ' ' || n, ', ' ORDER BY result)
                                 FROM (SELECT result, count(*) n FROM load_calls GROUP BY result) r")"
}

check_ok_calls() {
  check "OK without its log entry" "$(sql "SELECT count(*) FROM load_calls c WHERE result = 'OK'
    AND NOT EXISTS (SELECT 1 FROM DRV_Message m WHERE m.webServiceReqId = c.req_id)")"
  check "OK without its invoice (I, IU, GPI)" "$(sql "SELECT count(*) FROM load_calls c
    WHERE result = 'OK' AND action IN ('I', 'IU', 'GPI')
    AND NOT EXISTS (SELECT 1 FROM DRV_Invoice i WHERE i.invGUID = 'guid-' || c.key)")"
  check "OK without its job order (J, JU)" "$(sql "SELECT count(*) FROM load_calls c
    WHERE result = 'OK' AND action IN ('J', 'JU')
    AND NOT EXISTS (SELECT 1 FROM DRV_JobOrder j WHERE j.HVKJobOrderID = 'JO-' || c.key)")"
  check "OK without its redress row (R)" "$(sql "SELECT count(*) FROM load_calls c
    WHERE result = 'OK' AND action = 'R'
    AND NOT EXISTS (SELECT 1 FROM DRV_Redrese r WHERE r.webServiceReqId = c.req_id)")"
  local table key
  while read -r table key; do
    check "$table rows doubled ($key)" \
      "$(sql "SELECT count(*) FROM (SELECT 1 FROM $table GROUP BY $key HAVING count(*) > 1) d")"
  done <<'KEYS'
DRV_Message webServiceReqId
DRV_Invoice invGUID
DRV_InvoiceLine InvoiceID, line_No
DRV_Partners InvoiceID, partnerType
DRV_JobOrder HVKJobOrderID
DRV_JobOrderLine JobOrderID, jobOrderLine
DRV_joPartners JobOrderID, partnerType
ADRES FIRMAREFERANS
DRV_Redrese webServiceReqId
KEYS
}
