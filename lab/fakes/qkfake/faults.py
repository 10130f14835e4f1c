"""Faults a node shows while a tool runs (state key tool_fault: TOOL:ACTION words).

  hang       the tool never ends and ignores Ctrl-C: the shell that started it stops answering
             (the process ends with the session that started it: SIGHUP)
  kill_sshd  the node's SSH server dies: its listener and every connection's server processes,
             this tool's own session included, are killed (by their ids, found through /proc)
"""
import os
import signal
import time

from . import state


def _parent(pid):
    try:
        with open("/proc/%d/stat" % pid, encoding="utf-8", errors="replace") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return 0


def _name(pid):
    try:
        with open("/proc/%d/comm" % pid, encoding="utf-8", errors="replace") as f:
            return f.read().strip()
    except OSError:
        return ""


def _sshd_pids():
    """The listener (an sshd whose parent is no sshd) and all its descendants."""
    pids = [int(p) for p in os.listdir("/proc") if p.isdigit()]
    parent = {pid: _parent(pid) for pid in pids}
    roots = {pid for pid in pids if _name(pid) == "sshd" and _name(parent[pid]) != "sshd"}
    found, grew = set(roots), True
    while grew:
        grew = False
        for pid in pids:
            if pid not in found and parent[pid] in found:
                found.add(pid)
                grew = True
    return found


def _kill_sshd():
    me = os.getpid()
    for pid in sorted(_sshd_pids()):
        if pid != me:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass


def apply(tool):
    """Acts out the fault set for this tool, if any."""
    for word in state.words("tool_fault"):
        name, _, action = word.partition(":")
        if name != tool:
            continue
        if action == "hang":
            signal.signal(signal.SIGINT, signal.SIG_IGN)
            while True:
                time.sleep(60)
        elif action == "kill_sshd":
            _kill_sshd()
