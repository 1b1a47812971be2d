# Completion for bandix-cli in bash: the commands, each command's options,
# and the values of the options that take a fixed set (codings with the
# plug-ins of the coding list, file kinds, channels, 1..7).

_bandix_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=""
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    local command="" i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
        receive | send | info | analyze | devices | codings)
            command=${COMP_WORDS[i]}
            break
            ;;
        esac
    done
    COMPREPLY=()
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "receive send info analyze devices codings --help --version" -- "$cur"))
        return 0
    fi

    local options
    case $command in
    receive) options="-h --help -i --input --in-device --channel --filter --raw -c --coding -a --attempts -o
                      --output-dir --fallback-dir --all --json --tap --speed-correct --report" ;;
    send) options="-h --help -t --type -c --coding -v --volume -o --output --out-device --force --keep-numbers
                   --json" ;;
    info) options="-h --help -t --type --json" ;;
    analyze) options="-h --help --channel --filter --raw -c --coding --speed-correct --png --json" ;;
    devices | codings) options="-h --help --json" ;;
    esac

    case $prev in
    -c | --coding)
        local codings="auto kc85 mpm zeppo z1013 basicode"
        [[ $command == receive ]] && codings+=" z1013-all"
        if [[ $command != analyze ]]; then
            # The plug-ins as the coding list holds them (index 7 and up).
            local index coding rest
            while IFS=$'\t' read -r index coding rest; do
                [[ $index =~ ^[0-9]+$ ]] && ((index >= 7)) && codings+=" $coding"
            done < <("${COMP_WORDS[0]}" codings 2>/dev/null)
        fi
        COMPREPLY=($(compgen -W "$codings" -- "$cur"))
        [[ $command != analyze && $cur == */* ]] && COMPREPLY+=($(compgen -f -- "$cur"))
        return 0
        ;;
    -t | --type)
        COMPREPLY=($(compgen -W "0 1 2 3 4 5 raw kc dump basic z1013 basicode" -- "$cur"))
        return 0
        ;;
    --channel)
        COMPREPLY=($(compgen -W "left right mix" -- "$cur"))
        return 0
        ;;
    -a | --attempts | -v | --volume)
        COMPREPLY=($(compgen -W "1 2 3 4 5 6 7" -- "$cur"))
        return 0
        ;;
    --in-device | --out-device)
        COMPREPLY=($(compgen -W "-1" -- "$cur"))
        return 0
        ;;
    -o | --output-dir | --fallback-dir)
        if [[ $command == receive ]]; then
            compopt -o filenames 2>/dev/null || true
            COMPREPLY=($(compgen -d -- "$cur"))
            return 0
        fi
        compopt -o filenames 2>/dev/null || true
        COMPREPLY=($(compgen -f -- "$cur"))
        return 0
        ;;
    -i | --input | --output | --tap | --report | --png)
        compopt -o filenames 2>/dev/null || true
        COMPREPLY=($(compgen -f -- "$cur"))
        return 0
        ;;
    esac

    if [[ $cur == -* || $command == receive || $command == devices || $command == codings ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return 0
    fi
    compopt -o filenames 2>/dev/null || true
    COMPREPLY=($(compgen -f -- "$cur"))
    return 0
}

complete -F _bandix_cli bandix-cli
