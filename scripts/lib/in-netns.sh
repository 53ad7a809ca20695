#!/usr/bin/env bash
# Runs a command inside a private network namespace with loopback up: 127.0.0.1, ::1, and the
# extra addresses 127.0.0.2 and 127.0.0.3 (a "stranger" host; tftpd needs a second address).
set -euo pipefail
. "$(dirname "$0")/common.sh"
in_netns "$@"
