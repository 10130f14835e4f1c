// Runs one executor phase on its own, for benchmarks and end-to-end checks:
//   phase_probe COMMAND USER HOST...
// Reads the password from the first line of standard input; logs into a temporary directory;
// prints PASS or FAIL and exits 0 or 1.
#include "base/exit_request.h"
#include "executor/multi_executor.h"
#include "global_var.h"
#include "log/logger.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    if (argc < 4) {
        std::cerr << "usage: phase_probe COMMAND USER HOST...\n";
        return 2;
    }
    std::string password;
    std::getline(std::cin, password);
    char tmpl[] = "/tmp/phase-probe-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    Logger logger(WARNING);
    logger.set_log_file(dir + "/detailed_info");
    logger.set_table_file(dir + "/table.csv");
    int status = 0;
    try {
        Multi_Executor phase(
            argv[1], Run_Context{logger, argv[2], password, std::vector<std::string>(argv + 3, argv + argc), dir, ""});
        status = phase.run() ? 0 : 1;
    } catch (const Exit_Request &e) {
        status = e.status();
    }
    std::cout << (status == 0 ? "PASS" : "FAIL") << "\n";
    std::filesystem::remove_all(dir);
    return status;
}
