// The NIC placement that the cross-node comparison reads from a host's NIC topology file (the
// GPU-to-NIC matrix of the GPU management tool), as a pure reading of the file's text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct Nic_Topo_Record {
    int gpu_count = 0;
    int nic_count = 0;
    // The NIC columns of every GPU and NIC row, row after row.
    std::vector<std::string> placement;

    bool operator==(const Nic_Topo_Record &) const = default;
};

// The header is the first line beginning with white space and "GPU<digit>"; the counts are how
// often "GPU" and "NIC" occur in it (both 0 without a header). Rows begin with "GPU<n>" or "NIC<n>"
// at the start of the line.
Nic_Topo_Record read_nic_topo(std::string_view text);

// (8, 3, ['PIX', 'SYS'])
std::string format_nic_topo_record(const Nic_Topo_Record &record);
