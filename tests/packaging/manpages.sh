#!/usr/bin/env bash
# Checks that each generated manual page carries every option of its
# program's --help. Usage: manpages.sh MANDIR PROGRAM...
set -euo pipefail
mandir=$1
shift
fail=0
for prog in "$@"; do
    name=$(basename "$prog")
    page=$(zcat "$mandir/$name.1.gz" | sed 's/\\-/-/g; s/\\f[A-Z,\/]*//g; s/\\(.*//')
    for opt in $("$prog" --help | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u); do
        if ! grep -qF -- "$opt" <<<"$page"; then
            echo "FAIL: $name.1 lacks $opt, which $name --help names"
            fail=1
        fi
    done
    version=$("$prog" --version)
    grep -qF -- "$version" <<<"$page" || { echo "FAIL: $name.1 is not of '$version'"; fail=1; }
done
((fail == 0)) && echo "every option of --help is in its manual page"
exit $fail
