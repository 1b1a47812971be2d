#!/usr/bin/env bash
# The man page of bandix-cli against the program's own --help: every command
# in the synopsis and every option of each command described.
#   man_page_test.sh MAN_PAGE BANDIX_CLI
set -euo pipefail
page=$1
cli=$2
. "$(dirname "$0")/kcc.sh"

roff() { sed 's/-/\\-/g' <<<"$1"; }   # as the page writes it

commands=$("$cli" --help | sed -n '/^Subcommands:/,$p' | sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p')
[[ -n $commands ]] || fail "keine Befehle in bandix-cli --help"
missing=()
for command in $commands; do
    grep -qxF ".B bandix-cli $command" "$page" || missing+=("Befehl $command")
    for option in $("$cli" "$command" --help | grep -oE '^  (-[a-zA-Z],)?--[a-z-]+' | tr ',' ' '); do
        grep -qF -- "$(roff "$option")" "$page" || missing+=("$command $option")
    done
done
((${#missing[@]} == 0)) || fail "in $page fehlt: ${missing[*]}"
echo "Man-Seite in Ordnung"
