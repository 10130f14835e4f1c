"""A desired file tree and its idempotent application to a directory.

The renderers describe what a directory should hold (directories, files, symbolic links); apply()
changes only what differs, replaces files and links atomically (readers never see a half-written
file) and removes whatever is no longer wanted. Files marked mutable belong to whoever writes them
after the first rendering (for example the CPU governor the tool switches): they are rewritten
only when one of their keys changed or they do not exist yet.
"""
import os


class Tree:
    def __init__(self):
        self.entries = {}  # relative path -> ("dir",) | ("file", text, mode, keys) | ("link", target)

    def dir(self, path):
        parts = path.strip("/").split("/")
        for i in range(1, len(parts) + 1):
            self.entries.setdefault("/".join(parts[:i]), ("dir",))

    def file(self, path, text, mode=0o444, keys=None):
        path = path.strip("/")
        if "/" in path:
            self.dir(os.path.dirname(path))
        self.entries[path] = ("file", text, mode, tuple(keys) if keys else None)

    def link(self, path, target):
        path = path.strip("/")
        if "/" in path:
            self.dir(os.path.dirname(path))
        self.entries[path] = ("link", target)


def _kind(path):
    if os.path.islink(path):
        return "link"
    if os.path.isdir(path):
        return "dir"
    return "file" if os.path.exists(path) else None


def _replace_file(path, text, mode):
    tmp = path + ".qknew"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(tmp, mode)
    os.replace(tmp, path)


def _replace_link(path, target):
    tmp = path + ".qknew"
    if os.path.lexists(tmp):
        os.unlink(tmp)
    os.symlink(target, tmp)
    os.replace(tmp, path)


def _remove(path):
    if os.path.islink(path) or not os.path.isdir(path):
        os.unlink(path)
        return
    for name in os.listdir(path):
        _remove(os.path.join(path, name))
    os.rmdir(path)


def apply(tree, root, changed_keys=None):
    """Make root hold exactly the tree. changed_keys: None at the first rendering (every mutable
    file is written), else the keys that changed."""
    os.makedirs(root, exist_ok=True)
    wanted = tree.entries
    # Remove what is not wanted, deepest first (a wanted path of another kind goes too).
    for dirpath, dirnames, filenames in os.walk(root, topdown=False):
        for name in filenames + dirnames:
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, root)
            entry = wanted.get(rel)
            if entry is None or entry[0] != _kind(full):
                if os.path.lexists(full):
                    _remove(full)
    for rel in sorted(wanted):
        entry, full = wanted[rel], os.path.join(root, rel)
        kind = entry[0]
        if kind == "dir":
            if not os.path.isdir(full) or os.path.islink(full):
                os.makedirs(full, exist_ok=True)
        elif kind == "link":
            if not (os.path.islink(full) and os.readlink(full) == entry[1]):
                _replace_link(full, entry[1])
        else:
            _, text, mode, keys = entry
            if os.path.isfile(full) and not os.path.islink(full):
                if keys and changed_keys is not None and not set(keys) & set(changed_keys):
                    continue
                with open(full, encoding="utf-8", errors="replace") as f:
                    if f.read() == text and (os.stat(full).st_mode & 0o7777) == mode:
                        continue
            _replace_file(full, text, mode)
