# Reading core keys that both sides use: the host to make the compute interfaces, the node to
# configure them. Needs qk_state (state.sh).

# compute_ifs: the compute interface names, one per line, in order; bad or repeated names and
# the management interface are skipped, so they never reach a command.
compute_ifs() {
    local w seen=" "
    for w in $(qk_state compute_ifs); do
        if [[ "$w" =~ ^[A-Za-z][A-Za-z0-9_.-]{0,14}$ && "$w" != eth0 && "$seen" != *" $w "* ]]; then
            echo "$w"
            seen+="$w "
        else
            echo "compute_ifs: ignored '$w'" >&2
        fi
    done
}
