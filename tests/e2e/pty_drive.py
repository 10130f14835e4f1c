#!/usr/bin/python3
"""Runs a command in a pseudo-terminal and plays a dialogue with it.

    pty_drive.py [--timeout S] [--step REGEX TEXT]... -- CMD ARGS...

Each step waits (up to the time-out) for REGEX in the output seen so far after the previous
step's match, then types TEXT: '\\n' ends a line, '^C' sends Ctrl-C, '' sends nothing. After the
last step the output is read to the end. Prints the whole transcript, then "[exit N]", and exits
with the command's status (124 when a step or the end timed out).
"""
import os, pty, re, select, sys, time


def main():
    args = sys.argv[1:]
    timeout, steps = 60.0, []
    while args and args[0] != "--":
        if args[0] == "--timeout":
            timeout = float(args[1]); args = args[2:]
        elif args[0] == "--step":
            steps.append((args[1], args[2])); args = args[3:]
        else:
            sys.exit("usage: pty_drive.py [--timeout S] [--step REGEX TEXT]... -- CMD...")
    cmd = args[1:]
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(cmd[0], cmd)
    out, pos = b"", 0

    def read_some(deadline):
        nonlocal out
        left = deadline - time.time()
        if left <= 0:
            return False
        r, _, _ = select.select([fd], [], [], left)
        if not r:
            return False
        try:
            data = os.read(fd, 65536)
        except OSError:
            data = b""
        if not data:
            raise EOFError
        out += data
        return True

    status = None
    try:
        for regex, text in steps:
            deadline = time.time() + timeout
            pattern = re.compile(regex.encode())
            while True:
                m = pattern.search(out, pos)
                if m:
                    pos = m.end()
                    break
                if not read_some(deadline):
                    status = 124
                    raise EOFError
            if text == "^C":
                os.write(fd, b"\x03")
            elif text:
                os.write(fd, text.replace("\\n", "\n").encode())
        deadline = time.time() + timeout
        while read_some(deadline):
            pass
        status = 124
    except EOFError:
        pass
    if status == 124:
        os.kill(pid, 9)
    _, raw = os.waitpid(pid, 0)
    if status is None:
        status = os.waitstatus_to_exitcode(raw)
    sys.stdout.write(out.decode("utf-8", "replace"))
    sys.stdout.write(f"\n[exit {status}]\n")
    sys.exit(status if status >= 0 else 128 - status)


main()
