// What runs on the bench, kept in the bench folder so that every test process (and the bench
// scripts) can find and stop what an earlier one started.
#pragma once

#include <optional>
#include <string>

#include "Process.h"

namespace bench {

struct BenchState {
    std::optional<ProcessId> daemon;
    std::optional<std::string> friendlyName;  // the daemon's readers; none: started without readers
    std::optional<ProcessId> card;            // the simulator
    bool defaultCard = true;                  // the simulator runs the default card

    static BenchState load(const std::string& path);  // empty state when the file is missing
    void save(const std::string& path) const;         // written whole, then renamed into place
};

}  // namespace bench
