#!/usr/bin/python3
"""Runs a command in a pseudo-terminal and answers its password prompts with the lab password.

    pw_answer.py [--timeout S] [--max-answers N] [--password-file FILE] -- CMD ARG...

For password logins (`ssh`) and password prompts (`sudo`, `su`, `chsh`) in the lab's tests.
The password is read from lab.conf (or FILE, a lab.conf-style file) and only ever written to
the terminal of the prompting program: never to argv, the environment or the output.
The command's terminal output is copied to standard output; the exit status is the command's
(124 after the time-out, 125 when the command cannot start).
"""
import argparse
import os
import pty
import re
import select
import signal
import sys
import time

PROMPT = re.compile(rb"[Pp]assword[^\r\n]*:\s*$")
HERE = os.path.dirname(os.path.abspath(__file__))


def lab_password(path):
    with open(path, encoding="utf-8") as conf:
        for line in conf:
            if line.startswith("password="):
                return line[len("password="):].rstrip("\n")
    sys.exit(f"pw_answer: no password in {path}")


def run(cmd, password, timeout, max_answers):
    try:
        pid, fd = pty.fork()
    except OSError as err:
        print(f"pw_answer: {err}", file=sys.stderr)
        return 125
    if pid == 0:
        try:
            os.execvp(cmd[0], cmd)
        finally:
            os._exit(125)
    deadline = time.monotonic() + timeout
    answers = 0
    tail = b""  # the text since the last line break, where a prompt would be
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            print("pw_answer: time-out", file=sys.stderr)
            return 124
        ready, _, _ = select.select([fd], [], [], min(left, 0.5))
        if not ready:
            continue
        try:
            data = os.read(fd, 4096)
        except OSError:  # the terminal closed: the command ended
            data = b""
        if not data:
            break
        sys.stdout.buffer.write(data)
        sys.stdout.buffer.flush()
        tail = (tail + data).rsplit(b"\n", 1)[-1][-200:]
        if PROMPT.search(tail) and answers < max_answers:
            answers += 1
            tail = b""
            os.write(fd, password.encode() + b"\n")
    _, status = os.waitpid(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    return code if code >= 0 else 128 - code


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--timeout", type=float, default=30)
    parser.add_argument("--max-answers", type=int, default=1)
    parser.add_argument("--password-file", default=os.path.join(HERE, "..", "lab.conf"))
    parser.add_argument("cmd", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    cmd = args.cmd[1:] if args.cmd[:1] == ["--"] else args.cmd
    if not cmd:
        parser.error("no command")
    sys.exit(run(cmd, lab_password(args.password_file), args.timeout, args.max_answers))


if __name__ == "__main__":
    main()
