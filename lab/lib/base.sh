# The shared base layer: what every node has in common on top of the machine's own "/".
# Each node's root is an overlay of (its own upper layer, this base, "/"), so the work done here
# (accounts, SSH server and PAM settings, hidden container marker) is done once per lab, not per node.
# Sourced by qklab after common.sh.

# set_opaque DIR...: each directory hides whatever the lower layers hold at its place.
set_opaque() {
    /usr/bin/python3 -c '
import os, sys
for d in sys.argv[1:]:
    os.setxattr(d, "trusted.overlay.opaque", b"y")' "$@"
}

# whiteout PATH: the file disappears from the lower layers.
whiteout() { rm -f "$1" && mknod "$1" c 0 0; }

# first_free_id FILE: the lowest id from 1000 that no entry of passwd- or group-style FILE uses.
first_free_id() {
    awk -F: '{ used[$3] = 1 } END { for (i = 1000; i in used; i++); print i }' "$1"
}

# password_hash: the SHA-512 crypt hash of the lab password. The password goes to openssl on its
# standard input only, never into an argument or the environment.
password_hash() {
    local pw
    pw="$(conf_get password)"
    [ -n "$pw" ] || die "lab.conf: empty password"
    printf '%s\n' "$pw" | openssl passwd -6 -stdin
}

# missing_groups: the default `groups` of core.env that the machine lacks.
missing_groups() {
    local g line
    line="$(grep -m1 '^groups=' "$QKLAB_ROOT/core.env")" || return 0
    for g in ${line#groups=}; do
        [[ "$g" =~ ^[a-z_][a-z0-9_-]{0,31}$ ]] && ! grep -q "^$g:" /etc/group && printf '%s ' "$g"
    done
    return 0
}

build_accounts() {
    local b="$1" hash uid gid days
    hash="$(password_hash)" || die "cannot hash the lab password"
    uid="$(first_free_id /etc/passwd)"
    gid="$(first_free_id /etc/group)"
    days=$(($(date +%s) / 86400))
    # Start from the machine's files without any earlier entry of the account.
    grep -v -E "^$QK_USER:" /etc/passwd >"$b/etc/passwd"
    echo "$QK_USER:x:$uid:$gid::/home/$QK_USER:/bin/sh" >>"$b/etc/passwd"
    awk -F: -v OFS=: -v u="$QK_USER" -v h="$hash" -v d="$days" '
        $1 == u { next }
        $1 == "root" { $2 = h; $3 = d }
        { print }
        END { print u, h, d, 0, 99999, 7, "", "", "" }' /etc/shadow >"$b/etc/shadow"
    # The account is in group sudo (sudo with its password, the default sudo mode). The default
    # optional groups are made here too, so that a default node has nothing left to change.
    awk -F: -v OFS=: -v u="$QK_USER" -v g="$gid" -v extra="$(missing_groups)" '
        $1 == u { next }
        $1 == "sudo" { $4 = ($4 == "" ? u : $4 "," u) }
        { print; used[$3] = 1 }
        END {
            print u, "x", g, ""
            # System groups, numbered from 999 down as groupadd -r does.
            n = split(extra, e, " ")
            id = 999
            for (i = 1; i <= n; i++) { while (id in used) id--; print e[i], "x", id, ""; id-- }
        }' /etc/group >"$b/etc/group"
    awk -F: -v OFS=: -v u="$QK_USER" -v extra="$(missing_groups)" '
        $1 == u { next }
        $1 == "sudo" { $4 = ($4 == "" ? u : $4 "," u) }
        { print }
        END {
            print u, "!", "", ""
            n = split(extra, e, " ")
            for (i = 1; i <= n; i++) print e[i], "!", "", ""
        }' /etc/gshadow >"$b/etc/gshadow"
    chmod 0644 "$b/etc/passwd" "$b/etc/group"
    chmod 0640 "$b/etc/shadow" "$b/etc/gshadow"
    chown root:shadow "$b/etc/shadow" "$b/etc/gshadow"

    mkdir -p "$b/home/$QK_USER"
    cp -a /etc/skel/. "$b/home/$QK_USER/"
    chown -R "$uid:$gid" "$b/home/$QK_USER"
    chmod 0755 "$b/home/$QK_USER"
    cp /usr/share/base-files/dot.bashrc "$b/root/.bashrc" 2>/dev/null || true
    cp /usr/share/base-files/dot.profile "$b/root/.profile" 2>/dev/null || true
}

build_ssh_pam() {
    local b="$1" f
    mkdir -p "$b/etc/ssh/sshd_config.d"
    cat >"$b/etc/ssh/sshd_config.d/qklab.conf" <<'EOF'
# Lab node: SSH on port 22 and on 2222 (the port used inside containers); password logins,
# root's included, as on the cluster nodes the tool is made for.
Port 22
Port 2222
PasswordAuthentication yes
PermitRootLogin yes
EOF
    # Every node makes its own host keys.
    for f in /etc/ssh/ssh_host_*; do
        [ -e "$f" ] && whiteout "$b$f"
    done
    # Slow logins: a session hook that waits as long as the node's state says.
    # The dynamic message of the day is made once per node (node-setup.sh), not by run-parts at
    # every login: the lab's nodes log in thousands of times a test run. The session hook of
    # slow_login is added by the node only while the key asks for it.
    mkdir -p "$b/etc/pam.d"
    sed -E 's/^(session\s+optional\s+pam_motd\.so\s+motd=\/run\/motd\.dynamic)\s*$/\1 noupdate/' \
        /etc/pam.d/sshd >"$b/etc/pam.d/sshd"
}

# build_base DIR: fills DIR with the shared layer.
build_base() {
    local b="$1" d
    mkdir -p "$b"/{etc/qklab/state,root,home,tmp,var/tmp,opt} \
        "$b"/usr/local/{bin,etc,games,include,lib,man,sbin,share,src}
    # Fresh home, temporary and add-on directories, as on a newly installed node: nothing of the
    # machine's own shows through (the fakes fill /opt and /usr/local/bin).
    set_opaque "$b"/{root,home,tmp,var/tmp,opt,usr/local}
    chmod 0700 "$b/root"
    chmod 1777 "$b/tmp" "$b/var/tmp"
    # The machine is a container; a node must not look like one.
    whiteout "$b/.dockerenv"
    build_accounts "$b"
    build_ssh_pam "$b"
    build_login_path "$b"
    build_fakes_copy "$b"
}

# A compiled copy of the fakes' Python package for the nodes (bin/qkfake prefers it): compiling
# the sources at every call was most of a fake's cost. It names the fakes it was made from, whose
# settings and tool links it keeps using. With it, the client of the resident fake server.
build_fakes_copy() {
    local d="$1/usr/lib/qklab-fakes/qkfake"
    mkdir -p "$d"
    cp "$QKLAB_ROOT"/fakes/qkfake/*.py "$d/"
    /usr/bin/python3 -I -c 'import sys; open(sys.argv[1], "w").write("FAKES_DIR = %r\n" % sys.argv[2])' \
        "$d/_home.py" "$QKLAB_ROOT/fakes"
    /usr/bin/python3 -I -m compileall -q "$d" >/dev/null
    # The quick tools' client of the nodes' resident fake server (fakes/client.c).
    cc -O2 -Wall -Werror -DQKFAKE_BIN="\"$QKLAB_ROOT/fakes/bin\"" -o "$1/usr/lib/qklab-fakes/qkfake-fast" \
        "$QKLAB_ROOT/fakes/client.c"
    chmod -R a+rX "$1/usr/lib/qklab-fakes"
}

# The GPU servers' distributions give every login the system directories (ifconfig, lspci and
# dmidecode live there); Debian's /etc/profile keeps them for root only.
build_login_path() {
    local b="$1"
    mkdir -p "$b/etc/profile.d"
    cat >"$b/etc/profile.d/qklab-path.sh" <<'EOF'
# Lab node: the system directories on every login's PATH.
for d in /usr/local/sbin /usr/sbin /sbin; do
    case ":$PATH:" in *":$d:"*) ;; *) PATH="$PATH:$d" ;; esac
done
export PATH
EOF
    chmod 0644 "$b/etc/profile.d/qklab-path.sh"
}
