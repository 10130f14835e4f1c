"""Puts the fakes in place inside a node and keeps them in step with the state: the fake /sys,
the GPU software stack under /opt/qora, the tool links in /usr/local/bin, hidden tools, the
locked-memory limit of logins and the kernel log.

  render init          first start of the node (node-init.sh)
  render apply KEY...  after `qklab set` changed KEYs (node-apply.sh)
"""
import os
import shutil
import subprocess
import sys

from . import kmsg, model, state, sysfs, tree

BIN_DIR = os.path.join(state.FAKES_DIR, "bin")
# The compiled client of the node's resident fake server (see server.py), made with the lab.
FAST_CLIENT = "/usr/lib/qklab-fakes/qkfake-fast"
# Tools linked first on every PATH (the GPU stack's qk-smi only with the stack).
PATH_TOOLS = ["ibstat", "ibv_devices", "ibdev2netdev", "mst", "mlnx_qos", "bnxtlist", "niccli", "lspci",
              "dmidecode", "ethtool", "modinfo", "dmesg", "ib_write_bw", "ib_send_bw"]
COLLECTIVES = ["all_reduce_perf", "all_gather_perf", "reduce_scatter_perf", "alltoall_perf", "broadcast_perf"]
REAL_DIRS = ["/usr/sbin", "/usr/bin", "/sbin", "/bin"]
# Programs the node itself runs on (logins, sudo, the fakes' interpreter): never hidden.
PROTECTED = {"sshd", "bash", "sh", "dash", "sudo", "env", "mount", "umount", "nsenter", "login", "su"}


def _stack_tree():
    t = tree.Tree()
    version = state.get("qora_version", "2.5.1").strip()
    t.file("Version.txt", "QORA Version: %s\nBuild Date: 2025-09-10\nGit Commit: 3f9c2a1\n" % version)
    for d in ("lib", "ompi/lib", "ucx/lib", "qkshmem/lib", "qkgdrcopy/lib", "qkgpu_llvm/lib", "tools/xl-bridge/bin"):
        t.dir(d)
    links = {"bin/qk-smi": "qk-smi", "ompi/bin/mpirun": "mpirun",
             "tools/vcoll/inspector/topo_check": "topo_check",
             "tools/vcoll/inspector/p2p_test.sh": "p2p_test.sh",
             "tools/vcoll/inspector/supernode_p2p.sh": "supernode_p2p.sh",
             "tools/qkbench/qkbench": "qkbench"}
    links.update({"tools/vcoll/build/" + c: c for c in COLLECTIVES})
    for path, tool in links.items():
        t.link(path, _target(tool))
    return t


def _target(tool):
    """Where a tool's link points: the quick tools at the server's client, when the node has it."""
    from .server import QUICK
    if tool in QUICK and not os.environ.get("QKLAB_FAKE_ROOT") and os.access(FAST_CLIENT, os.X_OK):
        return FAST_CLIENT
    return os.path.join(BIN_DIR, tool)


def _stack(changed):
    root = state.root_path("/opt/qora")
    if state.get("qora_installed", "1").strip() == "0":
        if os.path.lexists(root):
            shutil.rmtree(root) if os.path.isdir(root) and not os.path.islink(root) else os.unlink(root)
        return
    tree.apply(_stack_tree(), root, changed)


def _container_maps(changed):
    conf = state.root_path("/etc/vantor.conf")
    links_dir = state.root_path("/opt/pci_switch_link")
    if state.get("vantor_conf", "1").strip() != "0":
        os.makedirs(os.path.dirname(conf), exist_ok=True)
        with open(conf, "w") as f:
            f.write("# Vantor GPU driver settings\nvanlk_mode=auto\nxcu_partition=none\n")
    elif os.path.exists(conf):
        os.unlink(conf)
    t = tree.Tree()
    if state.get("pci_switch_links", "1").strip() != "0":
        for k in range(4):
            t.file("virtual_switch_links/vsw%d" % k, "switch%d upstream=%d\n" % (k, k))
    else:
        t.dir("virtual_switch_links")
    tree.apply(t, links_dir, changed)


def _hidden():
    return set(state.words("missing_tools"))


def _tool_links():
    """Links of the fake tools in /usr/local/bin, minus the tools the state hides."""
    bindir = state.root_path("/usr/local/bin")
    os.makedirs(bindir, exist_ok=True)
    wanted = set(PATH_TOOLS) - _hidden()
    if state.get("qora_installed", "1").strip() != "0" and "qk-smi" not in _hidden():
        wanted.add("qk-smi")
    # The old net-tools ifconfig only when asked for; else the machine's own.
    if state.get("ifconfig_format", "modern").strip() == "nettools" and "ifconfig" not in _hidden():
        wanted.add("ifconfig")
    for name in os.listdir(bindir):
        path = os.path.join(bindir, name)
        if os.path.islink(path) and name not in wanted and (
                os.readlink(path).startswith(BIN_DIR + "/") or os.readlink(path) == FAST_CLIENT):
            os.unlink(path)
    for name in sorted(wanted):
        path, target = os.path.join(bindir, name), _target(name)
        if not (os.path.islink(path) and os.readlink(path) == target):
            if os.path.lexists(path):
                os.unlink(path)
            os.symlink(target, path)


def _hide_real_tools():
    """A hidden tool that the machine itself has (ssh, lspci, ...) is covered, in this node's mount
    namespace only, by an empty file without execute permission, so `which` and the shell miss it."""
    if os.environ.get("QKLAB_FAKE_ROOT") or os.geteuid() != 0:
        return
    record = os.path.join(state.run_dir(), "hidden")
    blank = os.path.join(state.run_dir(), "hidden-tool")
    try:
        with open(record) as f:
            covered = set(f.read().split())
    except OSError:
        covered = set()
    want = set()
    for name in _hidden():
        if "/" in name or name.startswith("."):
            continue
        for d in REAL_DIRS:
            path = os.path.realpath(os.path.join(d, name))
            base = os.path.basename(path)
            if base in PROTECTED or name in PROTECTED or base.startswith("python"):
                continue
            if os.path.isfile(path) and not path.startswith(state.FAKES_DIR):
                want.add(path)
    os.makedirs(state.run_dir(), exist_ok=True)
    if not os.path.exists(blank):
        open(blank, "w").close()
        os.chmod(blank, 0o644)
    for path in covered - want:
        subprocess.run(["umount", path], stderr=subprocess.DEVNULL)
    for path in want - covered:
        subprocess.run(["mount", "--bind", blank, path], check=False)
    with open(record, "w") as f:
        f.write("\n".join(sorted(want)) + "\n")


PROFILE_HOOK = """# Lab node: the locked-in-memory limit of the node's state (key memlock). The machine cannot
# grant a node a higher hard limit than its own, so the shells report the simulated one.
ulimit() {
    case "$*" in
    -l | -Sl | -Hl | -lS | -lH) cat %s 2>/dev/null || command ulimit "$@" ;;
    *) command ulimit "$@" ;;
    esac
}
"""
BASHRC_LINE = "[ -r /etc/profile.d/qklab-limits.sh ] && . /etc/profile.d/qklab-limits.sh  # qklab\n"


def _limits():
    """`ulimit -l` of the node's shells (login shells read /etc/profile.d, interactive bash
    /etc/bash.bashrc) prints the state's value."""
    value = state.get("memlock", "unlimited").strip()
    if value != "unlimited" and not value.isdigit():
        value = "unlimited"
    os.makedirs(state.run_dir(), exist_ok=True)
    with open(os.path.join(state.run_dir(), "memlock"), "w") as f:
        f.write(value + "\n")
    hook = state.root_path("/etc/profile.d/qklab-limits.sh")
    os.makedirs(os.path.dirname(hook), exist_ok=True)
    with open(hook, "w") as f:
        f.write(PROFILE_HOOK % os.path.join(state.run_dir(), "memlock"))
    bashrc = state.root_path("/etc/bash.bashrc")
    try:
        with open(bashrc) as f:
            text = f.read()
    except OSError:
        text = ""
    if BASHRC_LINE not in text:
        with open(bashrc, "a") as f:
            f.write(BASHRC_LINE)


def run(mode, keys):
    changed = None if mode == "init" else keys
    node = model.build()
    # The kernel-log keys of the starting state are logged once, with the boot log.
    booted = mode == "init" and kmsg.init_boot(node)
    tree.apply(sysfs.render(node), state.root_path("/sys"), changed)
    _stack(changed)
    _container_maps(changed)
    _tool_links()
    _hide_real_tools()
    _limits()
    kmsg.link_changes(node)
    if booted or "kmsg_append" in keys:
        kmsg.append(state.get("kmsg_append", "").replace("\\n", "\n").split("\n"))
    if booted or "kmsg_flap" in keys:
        kmsg.append(kmsg.flap_lines(node, state.get("kmsg_flap", "")))
    return 0


def main(argv):
    if not argv or argv[0] not in ("init", "apply"):
        print("usage: render init | render apply KEY...", file=sys.stderr)
        return 2
    return run(argv[0], argv[1:])
