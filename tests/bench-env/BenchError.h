// The one error the bench reports: what failed, in words a test's output can show.
#pragma once

#include <stdexcept>

namespace bench {

struct BenchError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace bench
