// Linked into every bench test binary: the binary starts from the default bench, whatever an
// earlier binary left behind.
#include <gtest/gtest.h>

#include "Bench.h"

namespace {

class DefaultBench : public ::testing::Environment {
public:
    void SetUp() override
    {
        try {
            bench::restoreDefault();
        } catch (const bench::BenchError& error) {
            FAIL() << "cannot restore the default bench: " << error.what();
        }
    }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new DefaultBench);

}  // namespace
