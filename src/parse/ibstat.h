// Reading `ibstat`: every CA with its own ports, each port's values taken from its own block.
//
//   CA 'mlx4_0'
//   	CA type: MT4103
//   	Number of ports: 2
//   	Port 1:
//   		State: Active
//   		Physical state: LinkUp
//   		Rate: 40
//   		Link layer: InfiniBand
//   	Port 2:
//   		State: Down
//   		Physical state: Polling
//   		Rate: 10
//
// A port is active when its State is "Active", whatever its physical state: a port that is
// LinkUp but Down or Initializing (no subnet manager) carries no traffic.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct Ibstat_Port {
    std::string number;  // as in "Port 1:"
    std::string state, physical_state, rate, link_layer;  // as printed; empty when missing
    bool active() const { return state == "Active"; }
};

struct Ibstat_Ca {
    std::string name;
    std::string type;  // the card's model as "CA type" prints it ("MT4129"); empty when missing
    std::vector<Ibstat_Port> ports;  // in reply order
    // The first active port, or nothing.
    const Ibstat_Port *active_port() const;
    // The port that stands for the card: its first active port, else its first port (nothing
    // for a CA without ports). A down port never stands for a card that has an active one.
    const Ibstat_Port *main_port() const;
};

// Every "CA '{name}'" block in reply order. Lines outside the blocks (the command echo, ibwarn
// and ibpanic messages, a prompt) are passed over, so are lines of a block that name no known key.
std::vector<Ibstat_Ca> parse_ibstat(std::string_view text);

const Ibstat_Ca *find_ibstat_ca(const std::vector<Ibstat_Ca> &cas, std::string_view name);

// The whole-number part of a rate as ibstat prints it ("400", "2.5" gives 2); nothing without
// leading digits.
std::optional<long long> rate_gbps(std::string_view rate);
