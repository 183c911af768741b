#!/bin/sh
# SPDX-License-Identifier: MIT
# Starts the print spooler (cupsd) for the printing tests when none is running.
# Quick and idempotent: returns at once when the scheduler answers already.
set -u

running() { lpstat -r 2>/dev/null | grep -q "scheduler is running"; }

running && exit 0
if [ "$(id -u)" != 0 ]; then
    echo "start_cups.sh: cupsd must be started as root" >&2
    exit 1
fi
if ! command -v cupsd >/dev/null 2>&1; then
    echo "start_cups.sh: cupsd is not installed (Debian package cups)" >&2
    exit 1
fi
mkdir -p /run/cups
# In a session of its own, so that it outlives the process group of the run that started it.
setsid cupsd -f >/dev/null 2>&1 </dev/null &
i=0
while [ "$i" -lt 100 ]; do
    running && exit 0
    sleep 0.1
    i=$((i + 1))
done
echo "start_cups.sh: cupsd did not answer within 10 s" >&2
exit 1
