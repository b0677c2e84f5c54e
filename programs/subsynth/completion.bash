# Bash completion of subsynth: the subcommands, their options, the encodings
# and presets as the command itself lists them (subsynth help encodings,
# subsynth presets), and file names for the rest.
_subsynth() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    local command=${COMP_WORDS[0]}
    local sub=${COMP_WORDS[1]}
    COMPREPLY=()
    if ((COMP_CWORD == 1)); then
        mapfile -t COMPREPLY < <(compgen -W "render presets info convert help --help --version -V" -- "$cur")
        return
    fi
    case $prev in
    --encoding)
        mapfile -t COMPREPLY < <(compgen -W "$("$command" help encodings 2>/dev/null | cut -d' ' -f1)" -- "$cur")
        return
        ;;
    --preset | --print)
        mapfile -t COMPREPLY < <(compgen -W "$("$command" presets 2>/dev/null | cut -d' ' -f1)" -- "$cur")
        return
        ;;
    --channels)
        mapfile -t COMPREPLY < <(compgen -W "1 2" -- "$cur")
        return
        ;;
    --format)
        mapfile -t COMPREPLY < <(compgen -W "wav" -- "$cur")
        return
        ;;
    --rate | --threads | --normalize | --patch) return ;;
    esac
    local options
    case $sub in
    render) options="--output -o --preset --encoding --format --channels --rate --midi --patch --normalize --threads --quiet -q --help" ;;
    convert) options="--encoding --format --channels --rate --quiet -q --help" ;;
    info) options="--json -r -c -b -e -s -D -B --help" ;;
    presets) options="--print --help" ;;
    play) options="--patch --program --midi --name --connect --stereo --watch --input --output --help" ;;
    help) mapfile -t COMPREPLY < <(compgen -W "render presets info convert encodings" -- "$cur"); return ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    else
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
}
complete -o filenames -F _subsynth subsynth
