#!/usr/bin/env bash
# Builds the Debian package and runs lintian on it: any error or warning
# fails; informational notes are shown, not counted.
# Usage: lintian_test.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v lintian >/dev/null || { echo "lintian is not installed (tools/setup installs it)" >&2; exit 1; }
(cd "$build" && cpack -G DEB -B "$work" >/dev/null)
deb=$(ls "$work"/qob_*.deb)
# Findings are on standard output, one tag a line; standard error holds
# lintian's own remarks (such as running as root).
status=0
lintian --display-info --fail-on error,warning "$deb" >"$work/tags" 2>"$work/remarks" || status=$?
cat "$work/tags"
if [ "$status" -ne 0 ] || grep -q -E '^[EW]: ' "$work/tags"; then
  cat "$work/remarks" >&2
  echo "lintian: $(basename "$deb") has errors or warnings (status $status)" >&2
  exit 1
fi
echo "lintian: $(basename "$deb") has no errors or warnings"
