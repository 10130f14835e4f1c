// The session factory and the standard login of every operation.
#include "remote/session_factory.h"

#include <mutex>

#include "global_var.h"
#include "remote/ssh_masters.h"
#include "remote/ssh_session.h"

namespace {

std::mutex factory_mutex;
// Hold factory_mutex while using the returned reference; the lock is not taken here.
Session_Factory &factory_slot() {
    static Session_Factory factory;
    return factory;
}

}  // namespace

std::unique_ptr<Session> make_session(Wait_Timeout timeout) {
    Session_Factory factory;
    {
        std::lock_guard lock(factory_mutex);
        factory = factory_slot();
    }
    if (factory) return factory(timeout);
    SshSession::Options options;
    if (timeout) options.timeout = *timeout;
    options.known_hosts_file = global_var.known_hosts_file;
    options.shared_connection = [client = options](const std::string &host, const std::string &user,
                                                   const std::string &password, int port) {
        return ssh_masters().control_path(host, user, password, port, client);
    };
    return std::make_unique<SshSession>(options);
}

Session_Factory set_session_factory(Session_Factory factory) {
    std::lock_guard lock(factory_mutex);
    Session_Factory previous = std::move(factory_slot());
    factory_slot() = std::move(factory);
    return previous;
}

void wrap_login(Session &session, const std::string &host, const std::string &user, const std::string &passwd) {
    session.login(host, user, passwd, global_var.ssh_port, false);
    session.send_line("bind 'set enable-bracketed-paste off'");
    // Reads past this command's prompt, which the next wait would otherwise take for its own. A
    // time-out here is ignored.
    session.wait_prompt();
}
