/*
 * Builds the text of a bash completion script by joining the option flags and the selectable test
 * keys into two space-separated word lists and pasting them into a fixed template.
 */
#include "run/completion.h"

#include <fmt/format.h>

#include "run/options.h"
#include "testcase/registry.h"

std::string bash_completion_script() {
    std::string flags, keys;
    for (const auto &flag : option_flags()) flags += (flags.empty() ? "" : " ") + flag.flag;
    for (const auto &key : selectable_test_keys()) keys += (keys.empty() ? "" : " ") + key;
    // In this fmt template doubled braces come out as single ones, while {keys} and {flags} are
    // replaced; a shell brace added here must be doubled too. For "-r ping,p2" the script splits
    // the word into head "ping," and piece "p2", and compgen -P puts the head back in front of
    // each match.
    return fmt::format(R"(# bash completion for qk-vorn: options, the -f directory and the -r test keys.
_qk_vorn() {{
    local cur="${{COMP_WORDS[COMP_CWORD]}}" prev="${{COMP_WORDS[COMP_CWORD-1]}}"
    case "$prev" in
    -f)
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -d -- "$cur"))
        return
        ;;
    -r)
        # A comma-separated list of keys; the value is optional, so an option may follow.
        if [[ "$cur" != -* ]]; then
            local head="" piece="$cur"
            if [[ "$cur" == *,* ]]; then head="${{cur%,*}},"; piece="${{cur##*,}}"; fi
            COMPREPLY=($(compgen -P "$head" -W "{keys}" -- "$piece"))
            return
        fi
        ;;
    esac
    COMPREPLY=($(compgen -W "{flags}" -- "$cur"))
}}
complete -F _qk_vorn qk-vorn
)",
                       fmt::arg("keys", keys), fmt::arg("flags", flags));
}
