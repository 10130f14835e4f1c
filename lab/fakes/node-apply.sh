#!/bin/bash
# Runs as root inside a lab node after `qklab set` changed the given state keys: brings the fake
# /sys, the GPU software stack, the tool links and the kernel log in step with the new state.
# Keys the fakes do not use are ignored.
set -eu
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec /usr/bin/python3 -I "$here/bin/qkfake" qkfake-render apply "$@"
