#!/usr/bin/env bash
# Checks the bash completion of tk40m against the built program: every
# command, item and option of its --help is offered where it belongs.
# Usage: completion.sh PATH/TO/tk40m PATH/TO/tk40m.bash-completion
set -euo pipefail
cli=$1
script=$2
source /usr/share/bash-completion/bash_completion
source "$script"

fail=0
# complete_words WORD...: the last word is the one being completed.
complete_words()
{
    COMP_WORDS=("$cli" "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _tk40m
    printf '%s\n' "${COMPREPLY[@]}"
}
expect()
{
    # expect "WHAT" "EXPECTED WORDS" WORD...
    local what=$1 want=$2
    shift 2
    local got
    got=$(complete_words "$@" | sort | tr '\n' ' ')
    local w
    for w in $want; do
        if [[ " $got" != *" $w "* ]]; then
            echo "FAIL: $what: '$w' not offered after '$*' (offered: $got)"
            fail=1
        fi
    done
}
help=$("$cli" --help)
commands=$(awk '/^Commands:/{p=1;next} /^[^ ]/{p=0} p && /^  [a-z]/{print $1}' <<<"$help")
items=$(awk '/^Items of/{p=1;next} /^[^ ]/{p=0} p && /^    [a-z]/{print $1}' <<<"$help")
for x in read write dump poll scan types; do
    grep -qx "$x" <<<"$commands" || { echo "FAIL: command $x missing from --help"; fail=1; }
done
[[ -n $items ]] || { echo "FAIL: no items in --help"; fail=1; }

expect commands "$commands" ""
expect "commands after options" "$commands" --port /dev/ttyUSB0 -b 9600 ""
expect items "$items" read ""
expect "items of write" "$items" --port /dev/ttyUSB0 write ""
expect "items of --item" "$items" poll --item ""
expect options "--port --baud --parity --stop --station --timeout --retries --channel --json --trace --help --version" -
expect "options of --help" "$(grep -oE -- '--[a-z][a-z-]*' <<<"$help" | sort -u | grep -vE -- '^--(ad|mid|up)$' | tr '\n' ' ')" --
expect parity "none odd even" --parity ""
expect channel "1 2 3 4 all" --channel ""

# Ports: the serial devices present, given as the completion finds them.
devices=$(ls -d /dev/ttyUSB* /dev/ttyACM* /dev/ttyS* 2>/dev/null | head -3 || true)
expect ports "$devices" --port ""
expect "ports of scan" "$devices" scan ""

if ((fail)); then
    exit 1
fi
echo "completion offers every command, item and option of tk40m --help"
