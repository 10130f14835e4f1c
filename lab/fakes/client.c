/* qkfake-fast: the quick fake tools of a lab node, as one small program. It hands its call (its
 * name, arguments, working directory and standard input, output and error) to the node's
 * resident fake server (qkfake/server.py) and exits with the tool's status, so that a call does
 * not start an interpreter. Without a server, or when the server hands the call back (a tool
 * with a fault set), it runs the tool as the Python fake itself.
 *
 * Built when a lab comes up: cc -O2 -DQKFAKE_BIN='"<lab/fakes/bin>"' -o qkfake-fast client.c */
#include <errno.h>
#include <libgen.h>
#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#ifndef QKFAKE_BIN
#error "QKFAKE_BIN (the fakes' bin directory) must be defined"
#endif
#define SOCKET_PATH "/run/qkfake.sock"
#define RUN_YOURSELF 256

static void run_yourself(const char *name, int argc, char **argv) {
    char **args = calloc((size_t)argc + 4, sizeof *args);
    if (!args) _exit(127);
    args[0] = "python3";
    args[1] = "-I";
    args[2] = QKFAKE_BIN "/qkfake";
    args[3] = (char *)name;
    for (int i = 1; i < argc; ++i) args[i + 3] = argv[i];
    execv("/usr/bin/python3", args);
    fprintf(stderr, "%s: cannot run the fake: %s\n", name, strerror(errno));
    _exit(127);
}

static int send_call(int sock, const char *payload, uint32_t size) {
    int fds[3] = {0, 1, 2};
    char control[CMSG_SPACE(sizeof fds)];
    memset(control, 0, sizeof control);
    struct iovec iov = {.iov_base = &size, .iov_len = sizeof size};
    struct msghdr msg = {.msg_iov = &iov, .msg_iovlen = 1, .msg_control = control, .msg_controllen = sizeof control};
    struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof fds);
    memcpy(CMSG_DATA(c), fds, sizeof fds);
    if (sendmsg(sock, &msg, MSG_NOSIGNAL) != (ssize_t)sizeof size) return -1;
    for (uint32_t sent = 0; sent < size;) {
        ssize_t n = send(sock, payload + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        sent += (uint32_t)n;
    }
    return 0;
}

static const int passed[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
static volatile pid_t child = 0;
static volatile sig_atomic_t pending = 0;

static void pass_on(int sig) {
    pending = sig;
    if (child > 0) kill(child, sig);
}

/* One int32 from the server; -1 when the connection ended first. */
static int read_int(int sock, int32_t *value) {
    size_t got = 0;
    while (got < sizeof *value) {
        ssize_t n = read(sock, (char *)value + got, sizeof *value - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        got += (size_t)n;
    }
    return 0;
}

int main(int argc, char **argv) {
    char *self = strdup(argv[0]);
    const char *name = self ? basename(self) : argv[0];

    /* cwd \0 name \0 arg \0 ... */
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) strcpy(cwd, "/");
    size_t size = strlen(cwd) + 1 + strlen(name) + 1;
    for (int i = 1; i < argc; ++i) size += strlen(argv[i]) + 1;
    char *payload = malloc(size);
    if (!payload || size > UINT32_MAX) run_yourself(name, argc, argv);
    char *at = payload;
    at = stpcpy(at, cwd) + 1;
    at = stpcpy(at, name) + 1;
    for (int i = 1; i < argc; ++i) at = stpcpy(at, argv[i]) + 1;

    int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {.sun_family = AF_UNIX};
    strcpy(addr.sun_path, SOCKET_PATH);
    if (sock < 0 || connect(sock, (struct sockaddr *)&addr, sizeof addr) != 0 ||
        send_call(sock, payload, (uint32_t)size) != 0)
        run_yourself(name, argc, argv);

    /* First the child's process id (or the hand-back), then the tool's status. Signals that
     * would end the tool (Ctrl-C, the session's hang-up) are passed on to it meanwhile. */
    int32_t first = 0;
    if (read_int(sock, &first) != 0) {
        fprintf(stderr, "%s: the fake server ended the call without an answer\n", name);
        return 1;
    }
    if (first == -RUN_YOURSELF) run_yourself(name, argc, argv);
    child = first;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = pass_on;
    for (size_t i = 0; i < sizeof passed / sizeof passed[0]; ++i) sigaction(passed[i], &sa, NULL);
    if (pending) kill(child, pending);

    int32_t status = 0;
    if (read_int(sock, &status) != 0) {
        if (pending) { /* the tool ended by the signal: so does its caller */
            signal(pending, SIG_DFL);
            raise(pending);
        }
        fprintf(stderr, "%s: the fake server ended the call without a status\n", name);
        return 1;
    }
    return status & 0xff;
}
