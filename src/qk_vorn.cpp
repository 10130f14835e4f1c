// Entry point of qk-vorn.
#include "global_var.h"
#include "utils/logger.h"

int main() {
    global_var.init_paths(bin_path());
    return 0;
}
