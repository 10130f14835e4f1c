// Terminal_Io over standard input/output and stty.
#include "run/operator_terminal.h"

#include "platform/terminal.h"

#include <chrono>
#include <cstdio>

Terminal_Io operator_terminal() {
    Terminal_Io io;
    io.write = [](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        // A prompt without a newline would otherwise stay in the stdio buffer while the tool
        // already waits for the answer.
        std::fflush(stdout);
    };
    // Translates the polled status so the caller can tell ended input (Closed) from a time-out.
    // `LineStatus::nothing` leaves the switch and reaches the Timed_Out return below, which also
    // gives the lambda a result on every path.
    io.read_line = [](int seconds) {
        PolledLine polled = poll_stdin_line(std::chrono::seconds(seconds));
        switch (polled.status) {
        case LineStatus::line: return Terminal_Io::Read{Terminal_Io::Status::Line, polled.text};
        case LineStatus::end_of_input: return Terminal_Io::Read{Terminal_Io::Status::Closed, ""};
        case LineStatus::nothing: break;
        }
        return Terminal_Io::Read{Terminal_Io::Status::Timed_Out, ""};
    };
    io.set_echo = [](bool on) { set_terminal_echo(on); };
    return io;
}
