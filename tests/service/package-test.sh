#!/usr/bin/env bash
# The Debian package as a shop receives it: built by CPack from the release build, unpacked into a
# temporary root, its files and dependencies checked, and the packaged varnel run from there
# (--version, then --headless with the API) against a packaged kvsim terminal. lintian and
# systemd-analyze check the package and the unit where they are installed.
#   package-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
fail() { echo "package-test: $*" >&2; exit 1; }

newest_deb() { local all; all=$(ls -t "$build_dir"/varnel_*_amd64.deb 2>/dev/null || true); echo "${all%%$'\n'*}"; }
deb=$(newest_deb)
# The package is made again only when the program is newer than it.
if [ -z "$deb" ] || [ "$build_dir/app/varnel/varnel" -nt "$deb" ]; then
  (cd "$build_dir" && cpack --config CPackConfig.cmake -G DEB >/dev/null)
  deb=$(newest_deb)
fi
version=$(dpkg-deb -f "$deb" Version)
[ "$(basename "$deb")" = "varnel_${version}_amd64.deb" ] || fail "unexpected name $(basename "$deb")"

work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
root=$work/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$work/control"

for file in usr/bin/varnel usr/bin/kvsim usr/lib/varnel/libks740.so usr/lib/varnel/libks710mgr.so \
            usr/lib/systemd/system/varnel.service usr/share/varnel/demo/BD.ini usr/share/varnel/demo/BD/pricetab.txt \
            usr/share/varnel/languages/lg_eng.ini usr/share/doc/varnel/copyright usr/share/doc/varnel/changelog.gz \
            usr/share/man/man1/varnel.1.gz usr/share/man/man1/kvsim.1.gz; do
  [ -e "$root/$file" ] || fail "missing /$file"
done
[ -x "$work/control/postinst" ] || fail "no postinst"
grep -q "^Copyright: [0-9]" "$root/usr/share/doc/varnel/copyright" || fail "the copyright file has no notice"
# The man pages come from --help: every option the program lists is in its page.
for program in varnel kvsim; do
  page=$(zcat "$root/usr/share/man/man1/$program.1.gz" | sed 's/\\-/-/g')
  for option in $("$root/usr/bin/$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -q -- "$option" <<<"$page" || fail "the man page of $program lacks $option"
  done
done
depends=$(dpkg-deb -f "$deb" Depends)
for dependency in libqt6core6 libqt6httpserver6 libjpeg62-turbo adduser libqt6sql6-sqlite; do
  [[ $depends == *"$dependency"* ]] || fail "Depends lacks $dependency: $depends"
done
# The programs find the private libraries of the package, not those of the build tree.
# (ldd's output is read whole first: grep -q ends early, and pipefail would count ldd's SIGPIPE.)
libraries=$(ldd "$root/usr/bin/varnel")
grep -q "$root/usr/bin/../lib/varnel/libks740.so" <<<"$libraries" \
  || fail "varnel does not load its own libks740.so: $(grep ks740 <<<"$libraries")"

[ "$("$root/usr/bin/varnel" --version)" = "varnel $version" ] || fail "--version"

# A free port below the ephemeral range, which client connections of other tests draw from.
free_port() {
  python3 - <<'PY'
import random, socket
for port in random.sample(range(20000, 32000), 12000):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        continue
    finally:
        s.close()
    print(port)
    break
PY
}
ks740_port=$(free_port); ks710_port=$(free_port); api_port=$(free_port)
data=$work/data
mkdir -p "$data"
cp -R "$root/usr/share/varnel/demo/." "$data/"
env -u DISPLAY -u WAYLAND_DISPLAY KS740_PORT=$ks740_port KS710MGR_PORT=$ks710_port QT_QPA_PLATFORM=offscreen \
  "$root/usr/bin/varnel" --headless --data-dir "$data" --api "127.0.0.1:$api_port" \
  >"$work/out.log" 2>"$work/err.log" &
pids+=($!)
for _ in $(seq 200); do [ -s "$data/api-token" ] && grep -q "API on" "$work/err.log" && break; sleep 0.05; done
[ -s "$data/api-token" ] || fail "the service did not start: $(cat "$work/err.log")"
if grep -q "ks710mgr terminals are not served" "$work/err.log"; then
  fail "the packaged libks710mgr.so was not found: $(cat "$work/err.log")"
fi

"$root/usr/bin/kvsim" --load --port "$ks740_port" --model 740 --terminals 1 --rate 5 --duration 1 \
  --barcodes "$data/barcodes.txt" --no-screen >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 200); do grep -q "Bar Code Read" "$work/out.log" && break; sleep 0.05; done
grep -q "Bar Code Read" "$work/out.log" || fail "no scan was answered: $(cat "$work/out.log" "$work/err.log")"

api() {
  python3 - "$1" "$2" "$(cat "$data/api-token")" <<'PY'
import sys, urllib.request
request = urllib.request.Request("http://127.0.0.1:%s%s" % (sys.argv[1], sys.argv[2]),
                                 headers={"Authorization": "Bearer " + sys.argv[3]})
print(urllib.request.urlopen(request, timeout=10).read().decode())
PY
}
version_reply=$(api "$api_port" /api/v1/version)
grep -q "\"$version\"" <<<"$version_reply" || fail "GET /api/v1/version: $version_reply"
scans=$(api "$api_port" /metrics | awk '/^varnel_scans_received_total\{library="ks740"\}/ {print $2}')
[ "${scans:-0}" -ge 1 ] || fail "the metrics counted no scan"

# lintian's verdict: no error and no warning (its informational notes are not asked about).
if command -v lintian >/dev/null; then
  report=$(lintian --tag-display-limit 0 "$deb" 2>/dev/null || true)
  if grep -q '^[EW]:' <<<"$report"; then fail "lintian: $(grep '^[EW]:' <<<"$report")"; fi
else
  echo "package-test: lintian not found (scripts/install-deps brings it): the package was not checked" >&2
fi
if command -v systemd-analyze >/dev/null; then
  # The unit as installed, its program taken from the unpacked root.
  unit=$work/varnel.service
  sed "s#/usr/bin/varnel#$root/usr/bin/varnel#" "$root/usr/lib/systemd/system/varnel.service" > "$unit"
  if ! problems=$(systemd-analyze verify "$unit" 2>&1); then fail "systemd-analyze verify: $problems"; fi
  [ -z "$problems" ] || echo "$problems"
fi
echo "package-test: $(basename "$deb") passed"
