# Shared by the packaging tests: a KC machine program SPIEL.KCC of one header
# block and four data blocks (load 0300H, end 0500H, start 0300H).
write_kcc() {
    local out=$1 i
    {
        printf 'SPIEL   KCC\0\0\0\0\0\003\000\003\000\005\000\003'
        head -c 105 /dev/zero
        for ((i = 0; i < 512; i++)); do
            printf "\\$(printf %03o $(((i * 7 + 3) & 255)))"
        done
    } >"$out"
}

fail() {
    echo "FEHLER: $*" >&2
    exit 1
}
