#!/usr/bin/env bash
# Builds the Debian packages from a Release build, checks them with lintian, installs them on this
# machine, checks what the installation made, starts the installed program by hand with its
# packaged settings and calls ServiceTest, then purges the packages and checks that nothing is left.
# Needs root (dpkg -i); scripts/test.sh runs it in CI. Leaves the machine as it found it.
set -euo pipefail
cd "$(dirname "$0")/.."

[ "$(id -u)" -eq 0 ] || { echo "package-test: needs root (dpkg -i)" >&2; exit 1; }
bash scripts/setup.sh >/dev/null

build=${DRV_PKG_BUILD_DIR:-build-pkg}
fail() { echo "package-test: FAILED: $*" >&2; exit 1; }
say() { echo "package-test: $*"; }

# Debian's hardening flags, as a package build would use them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
export LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDRV_BUILD_TESTS=OFF -DDRV_BUILD_BENCH=OFF \
  -DDRV_SANITIZE=OFF -DDRV_SKIP_DIRS= "${launcher[@]}" >/dev/null
ninja -C "$build"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
mapfile -t debs < <(ls "$build"/*.deb)
[ "${#debs[@]}" -ge 1 ] || fail "cpack made no package"
server_deb=$(ls "$build"/draveltows_*.deb)
say "built ${debs[*]}"

# Exceptions are the overrides each package ships (packaging/lintian-overrides*), with their reasons.
lintian --fail-on error,warning --tag-display-limit 0 "${debs[@]}" || fail "lintian"
say "lintian clean"

packages=(draveltows)
[ "${#debs[@]}" -gt 1 ] && packages=(draveltows-gui draveltows)
# A copy from an earlier run that stopped half-way.
dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true

pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true
}
trap cleanup EXIT

dpkg -i "${debs[@]}" >/dev/null || fail "dpkg -i"
say "installed ${packages[*]}"

# Files, user, conffile, state folder and its certificate.
for f in /usr/bin/draveltows /lib/systemd/system/draveltows.service /etc/draveltows/DraveltoWS.ini \
         /usr/share/man/man1/draveltows.1.gz /usr/share/doc/draveltows/copyright \
         /usr/share/doc/draveltows/examples/I.xml; do
  [ -e "$f" ] || fail "missing $f"
done
getent passwd draveltows >/dev/null || fail "no user draveltows"
uid=$(id -u draveltows)
[ "$uid" -lt 1000 ] || fail "draveltows is not a system user (uid $uid)"
case "$(getent passwd draveltows | cut -d: -f7)" in */nologin|*/false) ;; *) fail "draveltows can log in" ;; esac
dpkg-query -W -f='${Conffiles}\n' draveltows | grep -q '^ /etc/draveltows/DraveltoWS.ini ' ||
  fail "DraveltoWS.ini is not a conffile"
[ "$(stat -c '%U:%G %a' /var/lib/draveltows)" = "draveltows:draveltows 750" ] ||
  fail "/var/lib/draveltows: $(stat -c '%U:%G %a' /var/lib/draveltows)"
[ "$(stat -c '%U %a' /var/lib/draveltows/norvessaprivate.pem)" = "draveltows 600" ] ||
  fail "the private key is not the service's alone"
[ -e /etc/systemd/system/multi-user.target.wants/draveltows.service ] && fail "the unit was enabled"
say "files, user draveltows ($uid), conffile and state folder present; unit installed, not enabled"

# The unit's Documentation= names a manual page; verify looks it up only where man is installed.
man_check=()
command -v man >/dev/null || man_check=(--man=no)
# An administrator's change to the settings survives a reinstallation (a conffile, not overwritten).
echo "; changed by the administrator" >>/etc/draveltows/DraveltoWS.ini
dpkg -i "${debs[@]}" >/dev/null || fail "dpkg -i again"
grep -q '^; changed by the administrator$' /etc/draveltows/DraveltoWS.ini || fail "the settings were overwritten"
say "reinstalled; the changed settings survived"

systemd-analyze verify "${man_check[@]}" /lib/systemd/system/draveltows.service || fail "systemd-analyze verify"
# Exposure as systemd rates it (0 best, 10 worst), times ten: the hardening must not slip back.
systemd-analyze security --offline=true --threshold=20 /lib/systemd/system/draveltows.service >/dev/null ||
  fail "systemd-analyze security: exposure above 2.0"
say "systemd-analyze verify passed; exposure $(systemd-analyze security --offline=true \
  /lib/systemd/system/draveltows.service 2>/dev/null | sed -n 's/.*exposure level for draveltows.service: \([0-9.]*\).*/\1/p')"

# The unit's start check, as the service's user, with the packaged settings.
check=$(cd /var/lib/draveltows && setpriv --reuid=draveltows --regid=draveltows --clear-groups \
  /usr/bin/draveltows check --config /etc/draveltows/DraveltoWS.ini 2>&1) || { echo "$check"; fail "draveltows check"; }
say "draveltows check passed"

# The installed program by hand, as the service's user, with the packaged settings.
log=$(mktemp)
(cd /var/lib/draveltows &&
  exec setpriv --reuid=draveltows --regid=draveltows --clear-groups \
    /usr/bin/draveltows --config /etc/draveltows/DraveltoWS.ini) >"$log" 2>&1 &
pid=$!
port=$(sed -n 's/^PortNumber=//p' /etc/draveltows/DraveltoWS.ini)
answer=""
for _ in $(seq 1 100); do
  kill -0 "$pid" 2>/dev/null || { cat "$log"; fail "the program ended at start"; }
  answer=$(curl -ks --max-time 10 "https://localhost:$port/soap/IDraveltoWS" \
    -H 'Content-Type: text/xml; charset=utf-8' \
    -H 'SOAPAction: "urn:DraveltoWSIntf-IDraveltoWS#ServiceTest"' \
    --data-binary '<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body><ServiceTest/></s:Body></s:Envelope>' ||
    true)
  [ -n "$answer" ] && break
  sleep 0.2
done
grep -q '<return>00</return>' <<<"$answer" || { cat "$log"; fail "ServiceTest answered: $answer"; }
[ -f /var/lib/draveltows/DraveltoWS.db ] || fail "no SQLite database in /var/lib/draveltows"
kill -TERM "$pid"
wait "$pid" || fail "the program did not end cleanly on SIGTERM"
pid=""
grep -q "Servis durduruldu." "$log" || { cat "$log"; fail "no stop line"; }
rm -f "$log"
say "ServiceTest answered 00 on port $port; stopped cleanly"

dpkg --purge "${packages[@]}" >/dev/null || fail "dpkg --purge"
left=()
for f in /usr/bin/draveltows /usr/bin/draveltows-gui /lib/systemd/system/draveltows.service /etc/draveltows \
         /var/lib/draveltows /usr/share/doc/draveltows /usr/share/man/man1/draveltows.1.gz \
         /etc/systemd/system/multi-user.target.wants/draveltows.service \
         /var/lib/systemd/deb-systemd-helper-enabled/draveltows.service.dsh-also \
         /var/lib/systemd/deb-systemd-helper-masked/draveltows.service; do
  [ -e "$f" ] || [ -L "$f" ] && left+=("$f")
done
getent passwd draveltows >/dev/null && left+=("user draveltows")
getent group draveltows >/dev/null && left+=("group draveltows")
dpkg-query -W -f='${db:Status-Status}\n' draveltows 2>/dev/null | grep -qv '^not-installed$' && left+=("dpkg record")
[ "${#left[@]}" -eq 0 ] || fail "purge left ${left[*]}"
say "purged; nothing left behind"
