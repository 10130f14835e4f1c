// Prints the bash completion script of qk-vorn (run at build time).
#include <cstdio>

#include "run/completion.h"

int main() {
    const std::string script = bash_completion_script();
    std::fwrite(script.data(), 1, script.size(), stdout);
    return 0;
}
