# bash completion for tolvanex
#   tolvanex [options] keyfile intkeyfile|NO E|D filespec [filespec] ...
#   tolvanex --check [--key FILE] [--internal-key FILE] filespec [filespec] ...
# The options while they last (--help and --version only as the first word), file names for
# the key files and the specifications, NO for the internal key file, E, D, e or d for the
# direction.

_tolvanex_files() {
    # One name per line, so that blanks inside them survive.
    local IFS=$'\n' name
    for name in $(compgen -f -- "$1"); do
        COMPREPLY+=("$name")
    done
    compopt -o filenames 2>/dev/null
}

_tolvanex() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()
    # The leading words that start with a dash are options, up to "--" or the first other word.
    local i=1 word check= options=yes
    while ((i < COMP_CWORD)); do
        word=${COMP_WORDS[i]}
        if [[ $word == -- ]]; then
            options=
            i=$((i + 1))
            break
        fi
        [[ $word == -?* ]] || break
        case $word in
            --help | -h | --version | -V) return 0 ;;
            --check) check=yes ;;
            --key | --internal-key)
                if ((i + 1 == COMP_CWORD)); then
                    _tolvanex_files "$cur"
                    return 0
                fi
                i=$((i + 1))
                ;;
        esac
        i=$((i + 1))
    done
    ((i < COMP_CWORD)) && options=
    if [[ -n $options && $cur == -* ]]; then
        local offered='--quiet --dry-run --recursive --again --check --key --internal-key --'
        ((COMP_CWORD == 1)) && offered+=' --help --version'
        COMPREPLY=($(compgen -W "$offered" -- "$cur"))
        return 0
    fi
    # 1: the key file, 2: the internal key file, 3: the direction, then the file specs.
    local position=$((COMP_CWORD - i + 1))
    if [[ -z $check ]]; then
        case $position in
            2) COMPREPLY=($(compgen -W 'NO' -- "$cur")) ;;
            3)
                COMPREPLY=($(compgen -W 'E D e d' -- "$cur"))
                return 0
                ;;
        esac
    fi
    _tolvanex_files "$cur"
    return 0
}

complete -F _tolvanex tolvanex
