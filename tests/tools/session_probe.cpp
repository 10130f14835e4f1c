// A small driver of the session engine for end-to-end tests and benchmarks:
//   session_probe [--port P] [--hop HOST2] [--count N] HOST USER CMD
// Reads the password from the first line of standard input, logs in to HOST (and from there to
// HOST2 with --hop), sends CMD, waits for the prompt and prints the reply's last line. With
// --count N it does all of that N times in a row. Exit status 0, or 1 with the error on stderr.
#include "base/reply.h"
#include "global_var.h"
#include "remote/session_factory.h"

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char **argv) {
    std::string hop;
    int count = 1;
    int i = 1;
    for (; i < argc && std::string(argv[i]).rfind("--", 0) == 0; i += 2) {
        std::string opt = argv[i];
        if (i + 1 >= argc) break;
        if (opt == "--port") global_var.ssh_port = std::stoi(argv[i + 1]);
        else if (opt == "--hop") hop = argv[i + 1];
        else if (opt == "--count") count = std::stoi(argv[i + 1]);
    }
    if (argc - i != 3) {
        std::cerr << "usage: session_probe [--port P] [--hop HOST2] [--count N] HOST USER CMD\n";
        return 2;
    }
    const std::string host = argv[i], user = argv[i + 1], cmd = argv[i + 2];
    std::string password;
    std::getline(std::cin, password);
    try {
        for (int n = 0; n < count; ++n) {
            auto session = make_session();
            wrap_login(*session, host, user, password);
            if (!hop.empty()) session->login(hop, user, password, global_var.ssh_port, true, true);
            session->send_line(cmd);
            session->wait_prompt();
            std::cout << reply_last_line(session->text_before()) << "\n";
        }
    } catch (const std::exception &e) {
        std::cerr << "session_probe: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
