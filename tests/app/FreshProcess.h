// Cases that change what lives as long as the process for good (state set once, work ended) run as
// they are only where nothing ran before them or runs after: CTest runs every case in a process of
// its own. Run in a process with others, such a case runs again in a fresh process of this program,
// alone, and its outcome counts here.
#pragma once

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace apptest {

// Runs the current case in a fresh process of this program, started through the launcher's words
// when there are any (for instance a session bus of its own); a failure there fails it here (its
// messages are in the output above). Skip the case's own run after it.
inline void runCaseInFreshProcess(std::vector<std::string> words = {})
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    char program[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", program, sizeof program - 1), 0);
    words.push_back(program);  // by its own name: a launcher's /proc/self/exe is the launcher
    words.push_back(std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ), 0) << argv[0];
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the case failed in a process of its own";
}

}  // namespace apptest
