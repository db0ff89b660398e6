#!/usr/bin/env bash
# Fails when a source folder includes a header of a folder at its own level or above it: includes run
# downwards only. The levels, bottom to top (a folder not listed fails, so a new one gets a level):
#   common; db, messages; convert, soap, declaration, monitor; service, alarm; invoice, followup;
#   joborder; app
#   check-layers.sh [source root, default: the src folder beside this script]
set -euo pipefail
src=${1:-$(cd "$(dirname "$0")/../src" && pwd)}
declare -A level=([common]=0 [db]=1 [messages]=1 [convert]=2 [soap]=2 [declaration]=2 [monitor]=2
  [service]=3 [alarm]=3 [invoice]=4 [followup]=4 [joborder]=5 [app]=6)
bad=0
for dir in "$src"/*/; do
  from=$(basename "$dir")
  if [ -z "${level[$from]+x}" ]; then
    echo "src/$from: a folder without a level (add it to scripts/check-layers.sh)"
    bad=1
    continue
  fi
  while IFS=: read -r file line to; do
    [ "$to" = "$from" ] && continue
    if [ -z "${level[$to]+x}" ] || [ "${level[$to]}" -ge "${level[$from]}" ]; then
      echo "${file#"$src"/}:$line includes $to/ (level ${level[$to]:-none}) from $from/ (level ${level[$from]})"
      bad=1
    fi
  done < <(grep -rnoE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[A-Za-z_]+/' "$dir" \
             --include='*.h' --include='*.cpp' |
           sed -E 's/^([^:]+):([0-9]+):.*"([A-Za-z_]+)\/$/\1:\2:\3/')
done
[ "$bad" = 0 ] && echo "includes run downwards only"
exit "$bad"
