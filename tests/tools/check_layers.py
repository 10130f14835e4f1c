#!/usr/bin/env python3
"""Checks the include rule of src/: each folder includes only the folders it is built on.

    base      the standard library, fmt and PCRE2 only
    platform  base
    log       base, global_var.h
    settings  log, base, global_var.h
    remote    platform, base, global_var.h
    executor  remote, settings, log, platform, base, global_var.h
    report    settings, log, platform, base, global_var.h
    ui        log, base, global_var.h
    parse     base and the logger's level enum (log/log_level.h)
    preset, inspect, testcase
              parse, ui, report, executor and everything below them, never each other
    run       everything but the entry point

Only src/platform/ includes the process and terminal headers of the operating system.
Usage: check_layers.py [SRC_DIR]; prints every breach and exits 1 when there is one.
"""
import pathlib
import re
import sys

FOUNDATION = {"base", "platform", "log", "settings", "remote", "executor", "report", "ui", "parse", "global_var.h"}
ALLOWED = {
    "base": {"base"},
    "platform": {"platform", "base"},
    "log": {"log", "base", "global_var.h"},
    "settings": {"settings", "log", "base", "global_var.h"},
    "remote": {"remote", "platform", "base", "global_var.h"},
    "executor": {"executor", "remote", "settings", "log", "platform", "base", "global_var.h"},
    "report": {"report", "settings", "log", "platform", "base", "global_var.h"},
    "ui": {"ui", "log", "base", "global_var.h"},
    "parse": {"parse", "base", "log/log_level.h"},
    "preset": FOUNDATION | {"preset"},
    "inspect": FOUNDATION | {"inspect"},
    "testcase": FOUNDATION | {"testcase"},
    "run": FOUNDATION | {"preset", "inspect", "testcase", "run"},
    # Files at the top: the run-wide settings see base only; the entry point sees everything.
    "global_var": {"base", "global_var.h"},
}
OS_PROCESS_HEADERS = {"pty.h", "sys/wait.h", "poll.h", "spawn.h", "termios.h", "sys/ioctl.h"}
BASE_SYSTEM = re.compile(r"^(fmt/.*|pcre2\.h|[a-z_]+)$")  # C++ standard headers have no extension
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_of(rel: pathlib.PurePosixPath) -> str | None:
    if len(rel.parts) == 1:
        return None if rel.stem == "qk_vorn" else rel.stem
    return rel.parts[0]


def allowed(target: str, permitted: set[str]) -> bool:
    return target in permitted or target.split("/")[0] in permitted


def check(src: pathlib.Path) -> list[str]:
    breaches = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        rel = pathlib.PurePosixPath(path.relative_to(src).as_posix())
        layer = layer_of(rel)
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            kind, target = match.groups()
            where = f"src/{rel}:{number}: {line.strip()}"
            if kind == "<":
                if layer != "platform" and target in OS_PROCESS_HEADERS:
                    breaches.append(f"{where}  (process and terminal headers belong in platform/)")
                elif layer == "base" and not BASE_SYSTEM.match(target):
                    breaches.append(f"{where}  (base uses the standard library, fmt and PCRE2 only)")
                continue
            if layer is None:
                continue
            permitted = ALLOWED.get(layer)
            if permitted is None:
                breaches.append(f"{where}  (folder {layer}/ has no place in the include rule)")
            elif not allowed(target, permitted):
                breaches.append(f"{where}  ({layer}/ may include only {', '.join(sorted(permitted))})")
    return breaches


def main() -> int:
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parents[2] / "src")
    breaches = check(src)
    for breach in breaches:
        print(breach)
    print(f"include rule: {len(breaches)} breach(es)" if breaches else "include rule: kept")
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
