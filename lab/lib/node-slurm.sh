# Inside a node: slurm.conf and then the munge key (base64) on standard input, after "#END";
# starts munged and slurmd (as nodeK, whatever the host name).
set -euo pipefail
node="$1"
install -d -o munge -g munge -m 0700 /etc/munge /var/lib/munge /var/log/munge
install -d -o munge -g munge -m 0755 /run/munge
install -d -m 0755 /etc/slurm /var/spool/slurmd /var/spool/slurmctld
conf="" key=""
while IFS= read -r line; do
    [ "$line" = "#END" ] && break
    conf+="$line"$'\n'
done
IFS= read -r key
printf '%s' "$conf" >/etc/slurm/slurm.conf
chmod 0644 /etc/slurm/slurm.conf
# Named, so that slurmd does not look for a cgroup file system, which the nodes have none of
# (no plugin in slurm.conf uses cgroups).
printf 'CgroupPlugin=cgroup/v1\nCgroupAutomount=no\n' >/etc/slurm/cgroup.conf
(umask 077; printf '%s' "$key" | base64 -d >/etc/munge/munge.key)
chown munge:munge /etc/munge/munge.key
chmod 0400 /etc/munge/munge.key
# Started without the lab lock that qklab holds on descriptor 200.
exec 200>&-
runuser -u munge -- /usr/sbin/munged
/usr/sbin/slurmd -N "$node" 2>>/var/log/slurmd.log
