#!/usr/bin/env bash
# Sends the messages of examples/ to a running service in the order of one shipment and prints one
# line per call: the action code, the answer's result and the codes of its entries.
#   scripts/try-examples.sh [URL]      default https://localhost:8080 (certificate not verified)
# Exits 0 when every call was answered "OK".
set -uo pipefail
url=${1:-https://localhost:8080}
examples=$(cd "$(dirname "$0")/../examples" && pwd)

# The invoice arrives, is paid and corrected; a job order declares its lines and is updated; the
# goods enter and leave the bonded warehouse; a redress and a declaration cancellation come in;
# the job order and the invoice are cancelled.
order=(I GPI IU J JU BWH UBWH R DC JC IC)

status=0
for code in "${order[@]}"; do
  if ! answer=$(curl -ksS --max-time 120 "$url/soap/IDraveltoWS" \
      -H 'Content-Type: text/xml; charset=utf-8' \
      -H 'SOAPAction: "urn:DraveltoWSIntf-IDraveltoWS#osImpExpInterface"' \
      --data-binary "@$examples/$code.xml" 2>&1); then
    printf '%-5s %s\n' "$code" "no answer: $answer"
    status=1
    continue
  fi
  result=$(grep -o '<result>[^<]*</result>' <<<"$answer" | head -n 1 | sed 's/<[^>]*>//g')
  codes=$(grep -o '<errorCode>[^<]*</errorCode>' <<<"$answer" | sed 's/<[^>]*>//g' | paste -sd ' ' -)
  if [ -z "$result" ]; then
    printf '%-5s %s\n' "$code" "fault: $(grep -o '<faultstring>[^<]*' <<<"$answer" | sed 's/<[^>]*>//g')"
    status=1
    continue
  fi
  printf '%-5s %-3s %s\n' "$code" "$result" "$codes"
  [ "$result" = OK ] || status=1
done
exit $status
