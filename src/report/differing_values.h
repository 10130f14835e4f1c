// The hosts of each failed cross-node comparison grouped by value: the comparisons add them while
// the run goes on, the run report shows which hosts hold which value.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/value_groups.h"

// One comparison whose values differ.
struct Differing_Values {
    std::string item;      // what was compared, as the console names it: "网卡固件版本"
    std::string check_id;  // the id of the comparison's failure line
    bool must_be_unique = false;  // host names: each value should belong to one host
    Value_Grouping grouping;      // values as shown on the console
};

class Differing_Values_Table {
  public:
    void add(Differing_Values entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<Differing_Values> snapshot() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Differing_Values> entries_;
};

extern Differing_Values_Table all_differing_values;
