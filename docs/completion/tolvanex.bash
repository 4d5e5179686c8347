# bash completion for tolvanex
#   tolvanex keyfile intkeyfile|NO E|D filespec [filespec] ...
# File names for the key files and the specifications, E or D for the direction, and
# --help / --version as the first word.

_tolvanex() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()
    case $COMP_CWORD in
        1)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W '--help --version' -- "$cur"))
                return 0
            fi
            ;;
        2)
            [[ ${COMP_WORDS[1]} == --help || ${COMP_WORDS[1]} == --version ]] && return 0
            ;;
        3)
            COMPREPLY=($(compgen -W 'E D' -- "$cur"))
            return 0
            ;;
    esac
    [[ $COMP_CWORD -eq 2 ]] && COMPREPLY=($(compgen -W 'NO' -- "$cur"))
    # File names, one per line so that blanks inside them survive.
    local IFS=$'\n' name
    for name in $(compgen -f -- "$cur"); do
        COMPREPLY+=("$name")
    done
    compopt -o filenames 2>/dev/null
    return 0
}

complete -F _tolvanex tolvanex
