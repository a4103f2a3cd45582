#!/bin/sh
# Run every benchmark (see bench/README.md); arguments pass to run.py.
exec python3 "$(dirname "$0")/run.py" "$@"
