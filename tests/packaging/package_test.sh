#!/usr/bin/env bash
# The Debian package as a user gets it: made by CPack from this build,
# unpacked with dpkg -x into a scratch root, and run from there: its files,
# `bandix-cli --version`, a send and a receive, the installed plug-ins in the
# coding list behind (and hidden by) those of the current directory, and the
# bash completion offering them.
#   package_test.sh BUILD_DIR PLUGIN.BDX GUI(ON|OFF)
set -euo pipefail
build=$1
other_plugin=$2
gui=$3
. "$(dirname "$0")/kcc.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log"
    fail "cpack konnte das Paket nicht bauen"
}
debs=("$work"/out/bandix_*.deb)
[[ -f ${debs[0]} ]] || fail "kein Paket in $work/out"
dpkg-deb --field "${debs[0]}" Package Version Depends
root=$work/root
dpkg -x "${debs[0]}" "$root"
usr=$root/usr

expected=(bin/bandix-cli lib/bandix/KC87.BDX lib/bandix/SWINGS.BDX include/bandix_plugin.h
          share/man/man1/bandix.1.gz share/man/man1/bandix-cli.1.gz
          share/bash-completion/completions/bandix-cli share/metainfo/de.bandix.bandix.metainfo.xml)
if [[ $gui == ON ]]; then
    expected+=(bin/bandix share/applications/bandix.desktop share/icons/hicolor/scalable/apps/bandix.svg
               share/bandix/help/index.html)
fi
for f in "${expected[@]}"; do
    [[ -s $usr/$f ]] || fail "das Paket enthält $f nicht"
done
appstreamcli validate --no-net "$usr/share/metainfo/de.bandix.bandix.metainfo.xml"
if [[ $gui == ON ]]; then
    desktop-file-validate "$usr/share/applications/bandix.desktop"
    grep -qx "Exec=bandix" "$usr/share/applications/bandix.desktop" || fail "bandix.desktop startet nicht bandix"
fi
for page in bandix bandix-cli; do
    gzip -dc "$usr/share/man/man1/$page.1.gz" | grep -q "^\.TH ${page^^} 1" || fail "Man-Seite $page(1) fehlerhaft"
done

cli=$usr/bin/bandix-cli
version=$("$cli" --version)
[[ $version == "bandix-cli "* ]] || fail "bandix-cli --version gibt „$version“"
echo "$version"

# A send and a receive with the installed program, in a folder of its own.
mkdir "$work/cwd"
cd "$work/cwd"
write_kcc SPIEL.KCC
"$cli" send SPIEL.KCC -o band.wav
"$cli" receive -i band.wav -o aus
cmp SPIEL.KCC aus/SPIEL.KCC || fail "empfangen ist nicht gesendet"

# The installed plug-ins, listed behind the built-in codings and usable by name.
codings=$("$cli" codings)
echo "$codings"
# (both behind the seven built-in entries, in the order of their folder)
for plugin in KC87.BDX SWINGS.BDX; do
    grep -qE "^[78]"$'\t'"$plugin"$'\t'"$plugin"$'\t'"$usr/lib/bandix/$plugin\$" <<<"$codings" ||
        fail "$plugin aus lib/bandix fehlt in der Kodierungsliste"
done
"$cli" send -c KC87.BDX SPIEL.KCC -o kc87.wav
"$cli" receive -c KC87.BDX -i kc87.wav -o kc87
cmp SPIEL.KCC kc87/SPIEL.KCC || fail "KC87.BDX: empfangen ist nicht gesendet"
"$cli" receive -c SWINGS.BDX -i kc87.wav -o swings
[[ -s swings/swings.bin ]] || fail "SWINGS.BDX hat nichts aufgezeichnet"

# A file of the same name in the current directory comes first and hides the
# installed one: this KC87.BDX can only receive.
cp "$other_plugin" KC87.BDX
codings=$("$cli" codings)
echo "$codings"
grep -qxF "$(printf '7\tKC87.BDX\tKC87.BDX\t./KC87.BDX')" <<<"$codings" || fail "KC87.BDX des Arbeitsverzeichnisses nicht vorn"
grep -qxF "$(printf '8\tSWINGS.BDX\tSWINGS.BDX\t%s' "$usr/lib/bandix/SWINGS.BDX")" <<<"$codings" ||
    fail "SWINGS.BDX aus lib/bandix fehlt hinter dem Arbeitsverzeichnis"
[[ $(grep -c 'KC87.BDX' <<<"$codings") == 1 ]] || fail "KC87.BDX doppelt gelistet"
set +e
out=$("$cli" send -c KC87.BDX SPIEL.KCC -o verdeckt.wav 2>&1)
status=$?
set -e
[[ $status != 0 && $out == *"Ausgewählte DLL hat keinen Eintrittspunkt SAVE"* ]] ||
    fail "send -c KC87.BDX nahm nicht die Datei des Arbeitsverzeichnisses ($status: $out)"

# The installed completion offers the plug-ins of the coding list.
COMP_WORDS=("$cli" receive -c "")
COMP_CWORD=3
. "$usr/share/bash-completion/completions/bandix-cli"
_bandix_cli
offered=" ${COMPREPLY[*]} "
[[ $offered == *" KC87.BDX "* && $offered == *" SWINGS.BDX "* && $offered == *" kc85 "* ]] ||
    fail "Vervollständigung von -c bietet$offered"
echo "Paket in Ordnung: ${debs[0]##*/}"
