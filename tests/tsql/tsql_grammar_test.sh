#!/bin/bash
# The T-SQL grammar test: collects the statements the service can send to SQL Server (the fixed
# ones from tsql_statements, the rest traced while the suites given run on SQLite, a few at a time)
# and parses them with tsql_grammar_test.js.
# Usage: tsql_grammar_test.sh SOURCE_DIR TSQL_STATEMENTS TEST_BINARY...
set -euo pipefail
src=$1 statements=$2
shift 2
modules="$src/tools/tsql/node_modules"
if [ ! -d "$modules/node-sql-parser" ]; then
  echo "node-sql-parser is not installed: scripts/setup.sh installs it (npm ci in tools/tsql)" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$statements" >"$work/fixed"
# Every test but the server backends' instances.
filter='-*/postgresql:*/odbc_pg:*/mssql'
at_once=4
n=0
for suite in "$@"; do
  n=$((n + 1))
  (DRV_TSQL_TRACE="$work/traced.$n" "$suite" --gtest_filter="$filter" >"$work/suite.$n.log" 2>&1 ||
    echo "$suite" >"$work/failed.$n") &
  while [ "$(jobs -rp | wc -l)" -ge "$at_once" ]; do wait -n || true; done
done
wait
failed=0
for f in "$work"/failed.*; do
  [ -e "$f" ] || continue
  tail -30 "$work/suite.${f##*.}.log" >&2
  echo "$(cat "$f") failed while tracing" >&2
  failed=1
done
[ "$failed" -eq 0 ] || exit 1
NODE_PATH="$modules" node "$src/tests/tsql/tsql_grammar_test.js" "$work/fixed" "$work"/traced.*
