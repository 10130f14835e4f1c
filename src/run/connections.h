// The run's connection settings: SSH connection sharing (`ssh_multiplex`) and the fan-out width
// (`max_workers`), both in [global] of the configuration chain.
#pragma once

#include <cstddef>
#include <string>

class Logger;

// Applies the settings for a run over `host_count` hosts and logs them at DEBUG. A `max_workers`
// that is not a whole number is reported at WARNING and means all hosts.
void configure_connections(Logger &logger, const std::string &config_file, std::size_t host_count);

// Sharing is on unless `ssh_multiplex` is set to something other than 1.
bool multiplex_wanted(const std::string *value);
