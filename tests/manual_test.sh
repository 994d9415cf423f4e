#!/usr/bin/env bash
# The manual page renders without warnings and lists the same options as
# --help.
# usage: manual_test.sh RECOLOR MANUAL_PAGE
set -u
recolor=$1 page=$2
. "$(dirname "$0")/check.sh"

if command -v groff >/dev/null; then
    check "manual renders without warnings" 0 "" "groff -ww -z -man '$page'"
else
    echo "skip manual renders without warnings: no groff"
fi

# Option names: in --help the indented lines that start with a dash, in the
# manual the tagged paragraphs of its OPTIONS section.
"$recolor" --help | grep -oE '^  -[a-z]+(, -[a-z]+)?' | grep -oE '[a-z]+' | sort > "$scratch/help"
sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$page" | grep -A1 '^\.TP' | grep -oE '^\.BI? \\-[a-z]+' \
    | grep -oE '[a-z]+$' | sort > "$scratch/manual"
check "help and manual list the same options" 0 "" "diff '$scratch/help' '$scratch/manual' >&2"
check "help lists the options at all" 0 "" "test \$(wc -l < '$scratch/help') -ge 4"

finish
