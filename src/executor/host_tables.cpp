// The run-wide per-host result tables.
#include "executor/host_tables.h"

Host_Table<std::string> all_topo_type;
Host_Table<std::string> all_hostname;
Host_Table<std::string> all_qora_version;
Host_Table<std::string> all_if_driver_version;
Host_Table<std::string> all_if_firmware_version;
Host_Table<std::string> all_peer_logins;
Host_Table<std::string> all_home_writers;
Host_Table<std::map<std::string, std::string>> all_inventory_facts;
