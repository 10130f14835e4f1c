"""The node's simulated state and identity, as the fake tools and the renderer see them.

State: one file per key in the state directory (inside a node /etc/qklab/state), else the
lab's core.env, else fakes/defaults.env. Identity: /etc/qklab/node.env.

Everything below can be pointed elsewhere through the environment, so that the fakes run and
are tested outside a lab node:
  QKLAB_STATE_DIR   state directory
  QKLAB_NODE_ENV    identity file (absent: node1 of a one-node lab)
  QKLAB_FAKE_ROOT   prefix of every path the fakes own (/sys, /opt, /usr/local/bin, /var/lib/qklab, /etc)
"""
import os
import re

try:  # the compiled copy inside a node names the fakes it was made from
    from ._home import FAKES_DIR
except ImportError:
    FAKES_DIR = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
LAB_DIR = os.path.dirname(FAKES_DIR)

_KEY_RE = re.compile(r"^[a-z][a-z0-9_]*$")
_defaults_cache = {}


def _read_env_file(path):
    """KEY=VALUE lines (the value is the rest of the line); '#' lines are comments."""
    if path in _defaults_cache:
        return _defaults_cache[path]
    values = {}
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.rstrip("\n")
                if not line or line.lstrip().startswith("#") or "=" not in line:
                    continue
                key, value = line.split("=", 1)
                values.setdefault(key.strip(), value)
    except OSError:
        pass
    _defaults_cache[path] = values
    return values


def root_path(path):
    """A path the fakes own, under QKLAB_FAKE_ROOT when that is set."""
    prefix = os.environ.get("QKLAB_FAKE_ROOT", "")
    return prefix.rstrip("/") + path if prefix else path


def state_dir():
    return os.environ.get("QKLAB_STATE_DIR", "/etc/qklab/state")


def get(key, fallback=""):
    """The node's value of key: state file, else core.env, else defaults.env, else fallback."""
    if not _KEY_RE.match(key):
        raise ValueError("bad state key: " + key)
    try:
        with open(os.path.join(state_dir(), key), encoding="utf-8") as f:
            return f.read().rstrip("\n")
    except OSError:
        pass
    for name in ("core.env", "fakes/defaults.env"):
        values = _read_env_file(os.path.join(LAB_DIR, name))
        if key in values:
            return values[key]
    return fallback


def get_int(key, fallback):
    try:
        return int(get(key, str(fallback)).strip())
    except ValueError:
        return fallback


def get_float(key, fallback):
    try:
        return float(get(key, str(fallback)).strip())
    except ValueError:
        return fallback


def get_flag(key):
    return get(key, "0").strip().lower() in ("1", "yes", "on", "true")


def per_index(key, count, default=""):
    """A per-item value: the first word without ':' is every item's value, and each 'I:VALUE'
    word sets item I (0-based). Example: '1.16.6 3:1.15.2'."""
    base, overrides = default, {}
    for word in get(key, default).split():
        idx, sep, value = word.partition(":")
        if sep and idx.isdigit():
            overrides[int(idx)] = value
        elif not sep:
            base = word
    return [overrides.get(i, base) for i in range(count)]


def per_port(key, default=""):
    """Like per_index for GPU-link ports: the default and a map {(gpu, port): value} from
    'G.P:VALUE' words (gpu 0-based, port 1-based)."""
    base, overrides = default, {}
    for word in get(key, default).split():
        target, sep, value = word.partition(":")
        m = re.match(r"^(\d+)\.(\d+)$", target)
        if sep and m:
            overrides[(int(m.group(1)), int(m.group(2)))] = value
        elif not sep:
            base = word
    return base, overrides


def words(key, default=""):
    return get(key, default).split()


class Identity:
    """The node's name, index and addresses (node.env)."""

    def __init__(self):
        values = {}
        path = os.environ.get("QKLAB_NODE_ENV", "/etc/qklab/node.env")
        try:
            with open(path, encoding="utf-8") as f:
                for line in f:
                    key, sep, value = line.strip().partition("=")
                    if sep:
                        values[key] = value
        except OSError:
            pass
        self.index = int(values.get("NODE_INDEX", "1") or 1)
        self.name = values.get("NODE_NAME", "node%d" % self.index)
        self.lab_size = int(values.get("LAB_SIZE", "1") or 1)
        self.mgmt_prefix = values.get("MGMT_PREFIX", "198.18.0")
        self.compute_prefix = values.get("COMPUTE_PREFIX", "198.19")
        self.mgmt_ip = values.get("MGMT_IP", "%s.%d" % (self.mgmt_prefix, self.index))

    def compute_ip(self, k, node_index=None):
        """Address of compute interface k (0-based) of a node (this one by default)."""
        return "%s.%d.%d" % (self.compute_prefix, k + 1, node_index or self.index)


_IF_RE = re.compile(r"^[A-Za-z][A-Za-z0-9_.-]{0,14}$")


def compute_ifs():
    """The compute interface names, filtered as the lab's core filters them."""
    names = []
    for word in get("compute_ifs", "ens1f0 ens1f1").split():
        if _IF_RE.match(word) and word != "eth0" and word not in names:
            names.append(word)
    return names


def run_dir():
    """Runtime data of the fakes inside the node."""
    return root_path("/var/lib/qklab")
