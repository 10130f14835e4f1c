#!/bin/sh
# PAM session hook of the nodes' SSH server: a login takes slow_login seconds longer. Plain sh,
# reading the state file alone: it runs at every login of every node (the default, in core.env,
# is 0).
f=/etc/qklab/state/slow_login
[ -f "$f" ] || exit 0
IFS= read -r s <"$f" || [ -n "$s" ] || exit 0
case "$s" in
'' | 0 | *[!0-9.]* | .* | *. | *.*.*) exit 0 ;;
esac
sleep "$s"
exit 0
