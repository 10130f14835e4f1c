#include "parse/ping.h"

#include "base/reply.h"

bool ping_reply_passed(std::string_view reply) {
    // " 0% packet loss" would miss a reply that starts the line with it; "100% packet loss"
    // also holds "0% packet loss", so the figure must not be preceded by a digit.
    static constexpr std::string_view LOSS = "0% packet loss";
    bool clean = false;
    for (std::size_t at = reply.find(LOSS); at != std::string_view::npos; at = reply.find(LOSS, at + 1)) {
        if (at == 0 || reply[at - 1] < '0' || reply[at - 1] > '9') clean = true;
    }
    return reply_exit_status(reply) == 0 && clean;
}
