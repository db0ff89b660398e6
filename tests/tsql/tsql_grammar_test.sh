#!/bin/bash
# The T-SQL grammar test: collects the statements the service can send to SQL Server (the fixed
# ones from tsql_statements, the rest traced while the operation suites run on SQLite) and parses
# them with tsql_grammar_test.js.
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
: >"$work/traced"
for suite in "$@"; do
  if ! DRV_TSQL_TRACE="$work/traced" "$suite" --gtest_filter='*sqlite*' >"$work/suite.log" 2>&1; then
    tail -30 "$work/suite.log" >&2
    echo "$suite failed while tracing" >&2
    exit 1
  fi
done
NODE_PATH="$modules" node "$src/tests/tsql/tsql_grammar_test.js" "$work/fixed" "$work/traced"
