#!/usr/bin/env bash
# Runs one test executable with a HOME of its own that is removed afterwards.
set -u
home=$(mktemp -d "${TMPDIR:-/tmp}/tabrimont-test-home.XXXXXX")
trap 'rm -rf "$home"' EXIT
export HOME="$home"
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR
"$@"
