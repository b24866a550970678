#!/usr/bin/env bash
# Installs qob with cmake --install and as its Debian package into scratch
# roots (dpkg itself with a database of its own in the scratch root, or
# dpkg-deb -x where dpkg refuses), checks that each holds the program, the
# manual page, the bash completion (which bash-completion's loader finds) and
# the documents, and runs the installed program.  With HARDENED=ON the
# packaged binary must also carry the hardening of a release build.
# Usage: install_test.sh SOURCE_DIR BUILD_DIR [HARDENED]
set -euo pipefail
source=$(realpath "$1")
build=$(realpath "$2")
hardened=${3:-OFF}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$root/prefix" >/dev/null
(cd "$build" && cpack -G DEB -B "$root/pkg" >/dev/null)
deb=$(ls "$root"/pkg/qob_*.deb)

mkdir -p "$root/deb/var/lib/dpkg/info" "$root/deb/var/lib/dpkg/updates"
touch "$root/deb/var/lib/dpkg/status"
# The scratch root has none of the libraries the package depends on.
if dpkg --root="$root/deb" --force-depends --force-not-root --log=/dev/null \
    -i "$deb" >"$root/dpkg.log" 2>&1; then
  status=$(dpkg --root="$root/deb" -s qob | sed -n 's/^Status: //p')
  [ "$status" = "install ok installed" ] || fail "dpkg -i left qob as: $status"
else
  dpkg-deb -x "$deb" "$root/deb"
fi

# Dependencies come from the libraries the binary uses, with their versions.
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *"libc6 (>= "* && $depends == *"libstdc++6 (>= "* ]] ||
  fail "Depends without versions: $depends"

for tree in "$root/prefix" "$root/deb/usr"; do
  test -x "$tree/bin/qob" || fail "no $tree/bin/qob"
  cmp "$source/packaging/qob.bash-completion" "$tree/share/bash-completion/completions/qob" ||
    fail "completion missing in $tree"
  doc=$tree/share/doc/qob
  test -f "$doc/copyright" || fail "no $doc/copyright"
  # Documents longer than 4 KiB are gzipped.
  for md in guide.md format.md benchmarks.md; do
    test -f "$doc/$md" || test -f "$doc/$md.gz" || fail "no $doc/$md"
  done
  zcat "$tree/share/man/man1/qob.1.gz" | cmp - "$source/docs/qob.1" || fail "manual page in $tree"
  zcat "$doc/changelog.gz" | head -n 1 | grep -q '^qob (2\.1\.0) ' ||
    fail "changelog in $tree does not open with this version"
done
# What a user reads: the manual page as man shows it, and the licence.
MANWIDTH=80 man -l "$root/deb/usr/share/man/man1/qob.1.gz" 2>&1 | grep -q '^NAME' ||
  fail "man cannot show the manual page"
grep -q '^License: Expat' "$root/deb/usr/share/doc/qob/copyright" || fail "copyright has no licence"
# bash-completion's loader finds the installed completion by the command name.
loaded=$(XDG_DATA_DIRS="$root/deb/usr/share" BASH_COMPLETION_USER_DIR="$root/none" bash -c '
  source /usr/share/bash-completion/bash_completion
  __load_completion qob && shopt -s extdebug && declare -F _qob')
[[ $loaded == "_qob "*" $root/deb/usr/share/bash-completion/completions/qob" ]] ||
  fail "bash-completion did not load the installed completion: $loaded"
bin=$root/deb/usr/bin/qob
! readelf -S "$bin" | grep -q '\.symtab' || fail "the packaged binary is not stripped"
if [ "$hardened" = ON ]; then
  readelf -h "$bin" | grep -q 'Type: *DYN (Position-Independent' || fail "the binary is not a PIE"
  readelf -lW "$bin" | grep -q GNU_RELRO || fail "the binary has no RELRO segment"
  readelf -d "$bin" | grep -q 'FLAGS.*BIND_NOW' || fail "the binary is not linked with -z now"
  symbols=$(readelf --dyn-syms -W "$bin")
  grep -q __stack_chk_fail <<<"$symbols" || fail "the binary has no stack protector"
  grep -q -E '__[a-z]+_chk@' <<<"$symbols" || fail "the binary has no fortified calls"
fi

mkdir "$root/work"
cd "$root/work"
printf 'installed\n' > note.txt
for qob in "$root/prefix/bin/qob" "$root/deb/usr/bin/qob"; do
  rm -f t.qob
  "$qob" a t note.txt >/dev/null
  out=$("$qob" xpq t note.txt | sed -n 1p)
  [ "$out" = installed ] || fail "installed $qob printed: $out"
  [ "$("$qob" --version)" = "$("$build/qob" --version)" ] || fail "$qob --version"
done
echo "installed and ran: $(basename "$deb")"
