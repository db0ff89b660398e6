#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent; safe to re-run.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git clang-format
  clang-14 libclang-rt-14-dev
  libboost1.81-dev libssl-dev openssl libpugixml-dev
  libxml2-utils locales
  libsoci-dev libsqlite3-dev sqlite3
  unixodbc unixodbc-dev tdsodbc odbc-postgresql libsqliteodbc
  postgresql postgresql-client libpq-dev
  qt6-base-dev libcli11-dev
  qt6-qpa-plugins fonts-dejavu-core xvfb openbox x11-utils
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  curl lintian adduser init-system-helpers systemd
  haproxy iproute2 python3 gnuplot-nox
  python3-zeep php-cli php-soap
  nodejs chromium libcrypt-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Register the ODBC drivers the packages ship (FreeTDS, PostgreSQL, SQLite3) when the package did not.
if command -v odbcinst >/dev/null 2>&1 && ! odbcinst -q -d 2>/dev/null | grep -q 'FreeTDS'; then
  tpl=/usr/share/tdsodbc/odbcinst.ini
  [ -f "$tpl" ] && { sudo_cmd=""; [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"; $sudo_cmd odbcinst -i -d -f "$tpl" >/dev/null; }
fi
# The Turkish locale, for tests of the operator's date and number conventions.
if ! locale -a 2>/dev/null | grep -qi '^tr_TR\.utf8$'; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd localedef -i tr_TR -f UTF-8 tr_TR.UTF-8 || echo "setup: could not generate tr_TR.UTF-8 (tests that need it skip)"
fi
# The T-SQL grammar the SQL Server statements are checked with (tests/tsql), at the locked version.
tsql="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tools/tsql"
if [ ! -d "$tsql/node_modules/node-sql-parser" ]; then
  if ! command -v npm >/dev/null 2>&1; then  # Debian's nodejs comes without it
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends npm
  fi
  (cd "$tsql" && npm ci --no-audit --no-fund --loglevel=error)
fi
# puppeteer-core for the monitor's browser test (tests/monitor/browser_test.js): it drives Debian's
# chromium and downloads no browser of its own.
browser="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tools/browser"
if [ ! -d "$browser/node_modules/puppeteer-core" ]; then
  (cd "$browser" && npm ci --no-audit --no-fund --loglevel=error)
fi
echo "setup: all packages present"
