// Options of a real SshSession whose client is the scripted fake peer (tests/data/fake_ssh/ssh),
// with short waits so that the tests' failure paths stay quick.
#pragma once

#include <chrono>

#include "remote/ssh_session.h"
#include "test_data.h"

inline SshSession::Options fake_ssh_options(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    SshSession::Options options;
    options.client = {"bash", test_data_dir() + "/fake_ssh/ssh"};
    options.timeout = timeout;
    options.prompt_resend_after = std::chrono::milliseconds(300);
    options.retry_pause = std::chrono::milliseconds(10);
    return options;
}
