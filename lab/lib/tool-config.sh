# Writing a configuration for qk-vorn inside a lab node (the demo and the end-to-end tests).
# Sourced after common.sh, or by scripts that set QKLAB_ROOT themselves.

# write_tool_config NODE DIR HOSTS [ADVANCED_INI]: a private directory DIR (0700, owned by the
# lab account) in NODE holding config.ini (account and HOSTS; 0600) and advanced_config.ini
# (a copy of ADVANCED_INI, by default the repository's template; 0600). The password reaches
# the node only through a pipe.
write_tool_config() {
    local node="$1" dir="$2" hosts="$3" advanced="${4:-$QKLAB_ROOT/../config/advanced_config.ini}"
    local user pw line
    line="$(grep -m1 '^user=' "$QKLAB_ROOT/lab.conf")" && user="${line#user=}"
    line="$(grep -m1 '^password=' "$QKLAB_ROOT/lab.conf")" && pw="${line#password=}"
    [ -n "${user-}" ] && [ -n "${pw-}" ] || { echo "write_tool_config: lab.conf lacks user or password" >&2; return 1; }
    [ -f "$advanced" ] || { echo "write_tool_config: no $advanced" >&2; return 1; }
    # shellcheck disable=SC2016 # expanded inside the node
    local make='umask 077 && mkdir -p "$1" && chmod 0700 "$1" && cat >"$1/$2" && chmod 0600 "$1/$2"'
    printf '[base]\nuser_name = %s\nuser_passwd = %s\nhosts = %s\n' "$user" "$pw" "$hosts" |
        "$QKLAB_ROOT/qklab" exec "$node" --user "$user" -- /bin/sh -c "$make" sh "$dir" config.ini &&
        "$QKLAB_ROOT/qklab" exec "$node" --user "$user" -- /bin/sh -c "$make" sh "$dir" advanced_config.ini \
            <"$advanced"
}
