#!/usr/bin/env bash
# Installs qob with cmake --install and as its Debian package into scratch
# roots, and runs the installed program.  Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

cmake --install "$build" --prefix "$root/prefix" >/dev/null
test -x "$root/prefix/bin/qob"
test -f "$root/prefix/share/man/man1/qob.1"

(cd "$build" && cpack -G DEB -B "$root/pkg" >/dev/null)
deb=$(ls "$root"/pkg/qob_*_amd64.deb)
dpkg-deb -x "$deb" "$root/deb"
test -f "$root/deb/usr/share/man/man1/qob.1"

mkdir "$root/work"
cd "$root/work"
printf 'installed\n' > note.txt
for qob in "$root/prefix/bin/qob" "$root/deb/usr/bin/qob"; do
  rm -f t.qob
  "$qob" a t note.txt >/dev/null
  out=$("$qob" xpq t note.txt | sed -n 1p)
  [ "$out" = installed ] || { echo "installed $qob printed: $out" >&2; exit 1; }
done
echo "installed and ran: $(basename "$deb")"
