#!/usr/bin/env bash
# The installed layout, from outside, as a user of the package meets it:
#   1. "cmake --install" into a temporary prefix lays out the programs, the
#      plug-ins, the help page, the desktop entry, the icons and the file type;
#   2. the installed marvolen-cli, started from another folder, finds the same
#      plug-ins as the built one and creates nothing where it was started;
#   3. the installed program, started headless from another folder, loads every
#      installed plug-in and works in the installed plug-in folder;
#   4. "cpack -G DEB" builds the package with computed dependencies; its
#      contents are listed.
# Usage: install_test.sh BUILD_DIR CMAKE CPACK
set -euo pipefail
build="$1"
cmake="${2:-cmake}"
cpack="${3:-cpack}"
work="$(mktemp -d)"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# ---- 1. the layout ---------------------------------------------------------------
prefix="$work/prefix"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
for f in bin/marvolen bin/marvolen-cli share/marvolen/Marvolen.html share/applications/marvolen.desktop \
         share/mime/packages/marvolen.xml; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
for size in 16 22 24 32 48 64 128 256; do
  icon="$prefix/share/icons/hicolor/${size}x${size}/apps/marvolen.png"
  [ -f "$icon" ] || fail "no ${size}x${size} icon"
  python3 - "$icon" "$size" <<'PY' || fail "$icon is not a ${size}x${size} PNG"
import struct, sys
data = open(sys.argv[1], 'rb').read(24)
w, h = struct.unpack('>II', data[16:24])
sys.exit(0 if data[:8] == b'\x89PNG\r\n\x1a\n' and w == h == int(sys.argv[2]) else 1)
PY
done
desktop="$prefix/share/applications/marvolen.desktop"
grep -qx 'Exec=marvolen %F' "$desktop" || fail "desktop entry: Exec"
grep -qx 'Icon=marvolen' "$desktop" || fail "desktop entry: Icon"
grep -q '^Name=' "$desktop" && grep -q '^Name\[ru\]=' "$desktop" || fail "desktop entry: English and Russian names"
grep -q 'MimeType=application/x-marvolen-project;' "$desktop" || fail "desktop entry: project type"
desktop-file-validate "$desktop" || fail "desktop entry does not validate"
mime="$prefix/share/mime/packages/marvolen.xml"
grep -q 'type="application/x-marvolen-project"' "$mime" && grep -q 'pattern="\*\.mvl"' "$mime" &&
  grep -q 'Проект Marvolen' "$mime" || fail "file type of *.mvl"
# shared-mime-info reads the type: *.mvl is known by name.
update-mime-database "$prefix/share/mime" >/dev/null 2>&1 || fail "update-mime-database refused the file type"
grep -qx 'application/x-marvolen-project:\*\.mvl' <(cut -d: -f2- "$prefix/share/mime/globs2") ||
  fail "the mime database does not know *.mvl"
plugins="$prefix/lib/marvolen/Plugins"
ls "$plugins"/*.plugin >/dev/null 2>&1 || fail "no plug-ins in lib/marvolen/Plugins"
# The program refuses a plug-in folder others could change: the install must not make one.
unsafe="$(find "$prefix/lib/marvolen" -perm /022)"
[ -z "$unsafe" ] || fail "writable by group or others: $unsafe"

# ---- 2. marvolen-cli from another folder ---------------------------------------------
elsewhere="$work/elsewhere"
mkdir "$elsewhere"
(cd "$elsewhere" && "$prefix/bin/marvolen-cli" --info) >"$work/installed.json"
(cd "$elsewhere" && "$build/bin/marvolen-cli" --info) >"$work/built.json"
python3 - "$work/installed.json" "$work/built.json" <<'PY' || fail "the installed marvolen-cli did not find every plug-in"
import json, sys
installed, built = (json.load(open(p)) for p in sys.argv[1:3])
ids = lambda info, kind: [p['id'] for p in info[kind]]
ok = True
for kind in ('filters', 'loaders'):
    print(f'{kind}: installed {ids(installed, kind)}')
    ok &= ids(installed, kind) == ids(built, kind)
sys.exit(0 if ok and len(installed['filters']) == 8 and installed['loaders'] else 1)
PY
[ ! -e "$elsewhere/Plugins" ] || fail "marvolen-cli created Plugins in the folder it was started from"

# ---- 3. the program, headless, from another folder -------------------------------------
expected="$(cd "$plugins" && ls -1 *.plugin | sed "s|^|$plugins/|" | sort)"
(cd "$elsewhere" && exec "$prefix/bin/marvolen") >"$work/marvolen.log" 2>&1 &
pid=$!
mapped=""
for _ in $(seq 1 600); do  # up to a minute: a sanitizer build starts slowly
  kill -0 "$pid" 2>/dev/null || { cat "$work/marvolen.log" >&2; fail "the installed program ended"; }
  mapped="$(grep -o "$plugins/[^ ]*\.plugin" "/proc/$pid/maps" 2>/dev/null | sort -u || true)"
  [ "$mapped" = "$expected" ] && break
  sleep 0.1
done
[ "$mapped" = "$expected" ] || fail "the installed program loaded: [$mapped], expected: [$expected]"
[ "$(readlink "/proc/$pid/cwd")" = "$plugins" ] || fail "the program does not work in its plug-in folder"
[ ! -e "$elsewhere/Plugins" ] || fail "the program created Plugins in the folder it was started from"
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=""
echo "the installed program loaded $(echo "$expected" | wc -l) plug-ins from $plugins"

# ---- 4. the Debian package ---------------------------------------------------------
"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >/dev/null
deb="$(ls "$work/package"/marvolen_*.deb)"
echo "$(basename "$deb"):"
dpkg-deb -f "$deb" Package Version Architecture Depends
dpkg-deb -c "$deb" | tee "$work/contents" | awk '{print $1, $6}'
for f in ./usr/bin/marvolen ./usr/bin/marvolen-cli ./usr/lib/marvolen/Plugins/blurfx.plugin \
         ./usr/lib/marvolen/Plugins/images.plugin ./usr/share/marvolen/Marvolen.html \
         ./usr/share/applications/marvolen.desktop ./usr/share/mime/packages/marvolen.xml \
         ./usr/share/icons/hicolor/48x48/apps/marvolen.png; do
  awk '{print $6}' "$work/contents" | grep -qx -- "$f" || fail "the package lacks $f"
done
# Computed by dpkg-shlibdeps from what the programs and plug-ins link.
depends="$(dpkg-deb -f "$deb" Depends)"
for d in libc6 libqt6widgets6 libqt6gui6 qt6-qpa-plugins; do
  [[ "$depends" == *"$d"* ]] || fail "the package does not depend on $d"
done
echo "install test passed"
