#!/usr/bin/env bash
# The bash completion, sourced into this shell and driven as bash drives it
# (COMP_LINE and COMP_POINT), against archives made by the built qob: the
# offers for each line must be exactly the expected ones.
# Usage: completion_test.sh COMPLETION_SCRIPT QOB_BINARY
set -uo pipefail
script=$(realpath "$1")
qob=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# qob is found on the PATH as a user's shell finds it.
mkdir "$work/bin"
ln -s "$qob" "$work/bin/qob"
export PATH=$work/bin:$PATH TZ=UTC
mkdir "$work/here"
cd "$work/here"
mkdir -p src/lib docs sub "arch dir"
for f in src/main.c src/lib/util.c "docs/read me.txt" notes.txt old.txt newfile.c; do
  echo "$f" >"$f"
done
qob a backup src/main.c src/lib/util.c "docs/read me.txt" notes.txt old.txt >/dev/null
qob D backup old.txt >/dev/null
qob a books notes.txt >/dev/null
qob a "arch dir/deep" src/main.c >/dev/null
touch backup.txt
mkfifo pipe.qob
printf 'not an archive\n' >broken.qob

# shellcheck source=/dev/null
source "$script"
[ "$(complete -p qob)" = "complete -F _qob qob" ] || { echo "qob has no completion" >&2; exit 1; }

failed=0
# offers LINE EXPECTED: the cursor is at the end of LINE, or at the "^" in
# it; EXPECTED is the sorted offers joined by "|".
offers() {
  local line=$1 expected=$2 got
  COMP_POINT=${#line}
  if [[ $line == *^* ]]; then
    local before=${line%%^*}
    COMP_POINT=${#before}
    line=$before${line#*^}
  fi
  COMP_LINE=$line
  COMP_WORDBREAKS=$' \t\n"\'><=;|&(:'
  COMPREPLY=()
  _qob qob
  got=$( ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd '|')
  if [ "$got" != "$expected" ]; then
    echo "FAIL: [$1] offered [$got], expected [$expected]" >&2
    failed=1
  fi
}

all_commands="--help|--version|-add|-comment|-delete|-extract|-freshen|-list|-move|-print|-test|-update|D|H|L|P|T|U|V|a|c|e|g|h|l|u|v|x"
# Command letters and words.
offers "qob " "$all_commands"
offers "qob -e" "-extract"
offers "qob --v" "--version"
offers "qob x" "x"
# Archive names: *.qob and directories, never other files.
offers "qob x b" "backup.qob|books.qob|broken.qob"
offers "qob x p" "pipe.qob"
offers "qob a ba" "backup.qob"
offers "qob x ar" "arch dir"
offers "qob L backup.qob b" "backup.qob|books.qob|broken.qob"
offers "qob l arch\\ dir/" "arch dir/deep.qob"
# Stored names, below a directory offered up to its next "/".
offers "qob x backup " "docs/|notes.txt|src/"
offers "qob x backup src/" "src/lib/|src/main.c"
offers "qob e backup.qob src/l" "src/lib/"
offers "qob x backup src/lib/" "src/lib/util.c"
offers "qob xd backup o" "old.txt"
offers "qob x backup o" ""
offers "qob U backup " "old.txt"
offers "qob D backup n" "notes.txt"
offers "qob c backup src/m" "src/main.c"
offers "qob l backup n" "notes.txt"
offers "qob v books " "notes.txt"
offers "qob x 'arch dir/deep' s" "src/"
HOME=$work/here offers "qob x ~/backup src/m" "src/main.c"
offers "qob -Extract backup no" "notes.txt"
offers "qob -l backup no" "notes.txt"
# ":" in the command word is part of it, not a word of its own.
offers "qob x: backup src/m" "src/main.c"
# Offers are quoted for the shell, unless the word opened a quote.
offers "qob x backup docs/read" "docs/read\\ me.txt"
offers "qob x backup docs/read\\ " "docs/read\\ me.txt"
offers "qob x backup 'docs/read m" "docs/read me.txt"
offers "qob x backup \"docs/read m" "docs/read me.txt"
# The cursor in the middle of the line.
offers "qob x backup src/m^ notes.txt" "src/main.c"
offers "qob x ba^ckup" "backup.qob"
# Files to add come from the disk.
offers "qob a backup new" "newfile.c"
offers "qob -add backup src/ma" "src/main.c"
# Nothing to offer.
offers "qob aI backup " ""
offers "qob P backup " ""
offers "qob cA backup " ""
offers "qob h " ""
offers "qob x missing " ""
offers "qob x broken " ""
offers "qob x pipe " ""
# An archive that another run is changing is given up on, not waited for.
exec {held}<books.qob
flock -x "$held"
SECONDS=0
offers "qob x books " ""
((SECONDS < 10)) || { echo "FAIL: completion waited ${SECONDS}s for a locked archive" >&2; failed=1; }
exec {held}<&-
offers "qob x books " "notes.txt"
offers "qob -x backup " ""
exit "$failed"
