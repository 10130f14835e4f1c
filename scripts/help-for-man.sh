#!/bin/bash
# What help2man reads: the help screen of the built tool ($QK_BIN) without the welcome banner
# and without carriage returns.
"$QK_BIN" "$@" | tr -d '\r' | sed -n '/^usage:/,$p'
