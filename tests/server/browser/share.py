"""The CPU share of the processes that stand for other computers: the guests'
browsers, their sound server, the web service and coturn. A test's CPU hogs
stand for a busy studio machine and must not slow these down, or a test would
judge a guest's stalls as the studio's.

A nice value counts only against the processes of the same scheduling group,
and where the kernel groups processes by session (autogroup, on by default in
most distributions' kernels) every session is a group: each of these
processes runs in a session of its own, whose group gets the share. Where the
kernel does not group, the nice value the process inherits does."""

import contextlib
import os
import threading

# Above TQ Call's own share (nice -10).
REMOTE_NICE = -15

_inside = threading.local()


@contextlib.contextmanager
def remote_share():
    """Processes this thread starts inside get the share of a machine of their
    own (inherited by everything they start), where the system allows it;
    whoever starts one in a session of its own reports it to started()."""
    before = os.getpriority(os.PRIO_PROCESS, 0)
    try:
        os.setpriority(os.PRIO_PROCESS, 0, REMOTE_NICE)
    except PermissionError:
        pass
    _inside.on = True
    try:
        yield
    finally:
        _inside.on = False
        try:
            os.setpriority(os.PRIO_PROCESS, 0, before)
        except PermissionError:
            pass


def started(pid):
    """A process just started as the leader of a new session: inside
    remote_share, its session's group gets the share."""
    if not getattr(_inside, "on", False):
        return
    try:
        with open(f"/proc/{pid}/autogroup", "w") as f:
            f.write(str(REMOTE_NICE))
    except OSError:  # no autogroup in this kernel, or not allowed
        pass
