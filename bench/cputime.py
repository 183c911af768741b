# SPDX-License-Identifier: MIT
"""Processor time of a running process from the scheduler's own count
(/proc/PID/task/TID/schedstat, nanoseconds of running), not from the clock
tick's samples: a share of a few tenths of a per cent is then exact over a
short run, and a thread that wakes right at the tick is not charged for the
whole tick."""
import os


def thread_seconds(pid):
    """Processor seconds of each live thread of pid, by thread id."""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                out[int(tid)] = int(f.read().split()[0]) / 1e9
        except (FileNotFoundError, ProcessLookupError):
            pass
    return out


def thread_switches(pid):
    """Context switches (voluntary and forced) of each live thread of pid, by
    thread id: one for every time the thread gave up or lost the processor."""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                out[int(tid)] = sum(int(line.split()[1]) for line in f
                                    if line.split(":")[0] in ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"))
        except (FileNotFoundError, ProcessLookupError):
            pass
    return out


def process_seconds(pid):
    """Processor seconds of all live threads of pid."""
    return sum(thread_seconds(pid).values())
