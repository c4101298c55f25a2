# bash completion for kivjpeg.
#
# The commands, the options of each and the values of the options that take one of a few words
# are read from the tool's own help ("kivjpeg --help", "kivjpeg COMMAND --help"), so that the
# completion always offers what the installed tool accepts.

# The commands listed under "commands:" in the tool's help.
_kivjpeg_commands() {
    "$1" --help 2>/dev/null | awk '/^commands:/ { listing = 1; next } listing && /^  [a-z]/ { print $1; next } listing { exit }'
}

# Every option of a command's help, aliases included ("-q, --quality Q" gives -q and --quality).
_kivjpeg_options() {
    "$1" "$2" --help 2>/dev/null | awk '/^  -/ {
        for (i = 1; i <= NF; ++i) {
            word = $i
            sub(/,$/, "", word)
            if (word !~ /^-/) break
            print word
            if ($i !~ /,$/) break
        }
    }'
}

# The value that follows an option in the help ("--type jpg|png|raw" gives "jpg|png|raw"), empty
# for an option that takes none.
_kivjpeg_value_of() {
    "$1" "$2" --help 2>/dev/null | awk -v option="$3" '/^  -/ {
        for (i = 1; i <= NF; ++i) {
            word = $i
            sub(/,$/, "", word)
            if (word == option) {
                while ($i ~ /,$/) ++i
                value = $(i + 1)
                if (value ~ /^[A-Z]+$/ || value ~ /^[A-Za-z0-9]+(\|[A-Za-z0-9]+)+$/ || value ~ /^[A-Z][A-Za-z0-9\/+]*$/) print value
                exit
            }
            if (word !~ /^-/ || $i !~ /,$/) break
        }
    }'
}

_kivjpeg() {
    local tool=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    if ((COMP_CWORD == 1)); then
        mapfile -t COMPREPLY < <(compgen -W "$(_kivjpeg_commands "$tool") --help --version" -- "$cur")
        return
    fi
    local command=${COMP_WORDS[1]}
    if ((COMP_CWORD > 2)) && [[ $prev == -* ]]; then
        local value
        value=$(_kivjpeg_value_of "$tool" "$command" "$prev")
        case $value in
            *'|'*)
                mapfile -t COMPREPLY < <(compgen -W "${value//|/ }" -- "$cur")
                return ;;
            PATH | OUT | FILE)
                mapfile -t COMPREPLY < <(compgen -f -- "$cur")
                return ;;
            DEGREES)
                mapfile -t COMPREPLY < <(compgen -W "90 180 270" -- "$cur")
                return ;;
            NAME)
                case $prev in
                    --backend) mapfile -t COMPREPLY < <(compgen -W "auto hw sw arcsoft quram" -- "$cur") ;;
                    --format | --out-format)
                        mapfile -t COMPREPLY < <(compgen -W "NV21 NV12 YV12 YUVP I420 YUYV YVYU GREY RGB8 BGR8 RGBA BGRA ARGB ABGR" -- "$cur") ;;
                esac
                return ;;
            ?*) return ;;  # a number, a size or a text: nothing to offer
        esac
    fi
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_kivjpeg_options "$tool" "$command")" -- "$cur")
        return
    fi
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    compopt -o filenames 2>/dev/null
}

complete -F _kivjpeg kivjpeg
