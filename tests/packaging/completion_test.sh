#!/usr/bin/env bash
# The bash completion of bandix-cli against the program's own --help: every
# command and every option of each command is offered, and the values of
# -c (with the plug-ins of the coding list), -t and --channel.
#   completion_test.sh COMPLETION_FILE BANDIX_CLI PLUGIN.BDX
set -euo pipefail
completion=$1
cli=$2
plugin=$3
. "$(dirname "$0")/kcc.sh"
. "$completion"

# Completes the words given, the last one being the word under the cursor.
complete_words() {
    COMP_WORDS=("$cli" "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _bandix_cli
    offered=" ${COMPREPLY[*]} "
}
expect_offered() {
    local word
    for word in "${@:2}"; do
        [[ $offered == *" $word "* ]] || fail "$1: „$word“ fehlt in:$offered"
    done
}

commands=$("$cli" --help | sed -n '/^Subcommands:/,$p' | sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p')
[[ -n $commands ]] || fail "keine Befehle in bandix-cli --help"
complete_words ""
expect_offered "Befehle" $commands --help --version
for command in $commands; do
    options=$("$cli" "$command" --help | grep -oE '^  (-[a-zA-Z],)?--[a-z-]+' | tr ',' ' ')
    complete_words "$command" -
    expect_offered "$command" $options
    complete_words "$command" --j
    [[ ${COMPREPLY[*]} == --json ]] || fail "$command --j ergänzt zu ${COMPREPLY[*]}"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$plugin" EIGEN.BDX
complete_words receive -c ""
expect_offered "receive -c" auto kc85 mpm zeppo z1013 z1013-all basicode EIGEN.BDX
complete_words send --coding ""
expect_offered "send -c" auto kc85 basicode EIGEN.BDX
[[ $offered != *" z1013-all "* ]] || fail "send bietet z1013-all an"
complete_words receive -c E
[[ ${COMPREPLY[*]} == EIGEN.BDX ]] || fail "receive -c E ergänzt zu ${COMPREPLY[*]}"
complete_words send SPIEL.KCC -t ""
expect_offered "send -t" 0 1 2 3 4 5 raw kc dump basic z1013 basicode
complete_words analyze --channel ""
expect_offered "analyze --channel" left right mix
write_kcc SPIEL.KCC
complete_words info SP
[[ ${COMPREPLY[*]} == SPIEL.KCC ]] || fail "info SP ergänzt zu ${COMPREPLY[*]}"
echo "Vervollständigung in Ordnung"
