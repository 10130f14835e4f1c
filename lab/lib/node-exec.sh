#!/bin/bash
# Runs as root inside a node for `qklab exec`: becomes USER with the environment of a fresh
# login (plus TERM and LANG) in USER's home directory, and runs CMD or else USER's login shell.
#   node-exec.sh USER [CMD ARG...]   (an empty CMD means the login shell)
set -eu
user="$1"
shift
entry="$(getent passwd "$user")" || { echo "qklab exec: no user '$user' on this node" >&2; exit 1; }
IFS=: read -r _ _ uid gid _ home shell <<<"$entry"
cd "$home" 2>/dev/null || cd /
[ $# -gt 0 ] && [ -n "$1" ] || set -- "${shell:-/bin/sh}" -l
exec setpriv --reuid="$uid" --regid="$gid" --init-groups --reset-env -- env LANG="$LANG" "$@"
