#!/bin/bash
# PAM session hook of the nodes' SSH server: a login takes slow_login seconds longer.
. "$(dirname "${BASH_SOURCE[0]}")/state.sh"
s="$(qk_state slow_login 0)"
[[ "$s" =~ ^[0-9]+(\.[0-9]+)?$ ]] && [ "$s" != 0 ] && sleep "$s"
exit 0
