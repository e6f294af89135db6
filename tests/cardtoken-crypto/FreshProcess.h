// Cases whose state lives as long as the process (the verification provider, attached once) run as
// they are only in a process where no case has set that state yet: CTest runs every case in a
// process of its own. Run in a process with others, such a case runs again in a fresh process of
// this program, alone, and its outcome counts here.
#pragma once

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

// Runs the current case in a fresh process of this program; a failure there fails it here (its
// messages are in the output above). Skip the case's own run after it.
inline void runCaseInFreshProcess()
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    char program[] = "/proc/self/exe";
    char* argv[] = {program, const_cast<char*>(filter.c_str()), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, program, nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the case failed in a process of its own";
}
