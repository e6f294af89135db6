// The shared-mode fallback for real: another process holds the card, and the named semaphore
// marks that one process of ours shares it.
#include "CardBench.h"
#include "VESKAPCommandIO.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <semaphore.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// These tests run VESKConnect and VESKDisconnect against a real second process on the card, and
// judge them by the semaphore's name in the system, the g_phsemaphore handle in this process and
// the trace. A CardHolder has to exist before the connect, because its constructor returns only
// once the card is held. The fixture unlinks the name before and after each test, so no test
// inherits another's marker.
extern char** environ;

namespace {

constexpr const char* kSemaphore = "/VESKMirabCard_CardConnect";

bool semaphoreExists()
{
    // Without O_CREAT the open succeeds only for an existing name, so the probe cannot create the
    // marker it looks for. The close below drops this handle and leaves the name in place.
    sem_t* s = sem_open(kSemaphore, 0);
    if (s == SEM_FAILED)
        return false;
    sem_close(s);
    return true;
}

// Another application on the card: the holder process connects in the given mode and keeps the
// connection until its standard input closes.
class CardHolder {
public:
    explicit CardHolder(const char* mode)
    {
        int toChild[2];
        int fromChild[2];
        // Close-on-exec keeps the original pipe ends out of the holder, while the copies made by
        // adddup2 survive as its standard input and output. If the holder inherited toChild[1], it
        // would never see end of file on its own input.
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
        const char* argv[] = {CARD_HOLDER, mode, nullptr};
        const int spawned = posix_spawn(&pid_, CARD_HOLDER, &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        // The parent's copy of the write end must go before the read loop, or a holder that exits
        // silently would leave the read blocked instead of ending it.
        close(fromChild[1]);
        input_ = toChild[1];
        if (spawned != 0)
            throw std::runtime_error("cannot start the card holder");
        // "held\n" once it has the card; end of file when it could not get it.
        std::string said;
        char c;
        while (said.find('\n') == std::string::npos && read(fromChild[0], &c, 1) == 1)
            said += c;
        close(fromChild[0]);
        if (said != "held\n")
            throw std::runtime_error("the card holder could not hold the card");
    }

    ~CardHolder()
    {
        // Closing the pipe is the signal to let go of the card, so it must come before the wait,
        // which would otherwise never end. Reaping the process means it is gone before the next
        // test starts.
        close(input_);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }

private:
    pid_t pid_ = 0;
    int input_ = -1;
};

class SharedConnectTest : public CardBenchTest {
protected:
    void SetUp() override
    {
        CardBenchTest::SetUp();
        sem_unlink(kSemaphore);  // a run that crashed may have left it
    }
    void TearDown() override
    {
        CardBenchTest::TearDown();
        sem_unlink(kSemaphore);
    }
    CardTrace trace;
};

TEST_F(SharedConnectTest, CardHeldSharedIsSharedUnderTheSemaphoreUntilTheDisconnect)
{
    CardHolder other("shared");
    trace.on();
    ASSERT_EQ(VESKConnect(handle), 1);
    connected = true;
    EXPECT_TRUE(semaphoreExists());
    // SEM_FAILED in g_phsemaphore means that this process holds no marker, so the handle and the
    // name are checked separately here and after the disconnect.
    EXPECT_NE(g_phsemaphore, SEM_FAILED);
    EXPECT_EQ(VESKActivateApp(handle), 1);  // the shared connection works
    EXPECT_EQ(VESKDisconnect(handle), 1);
    connected = false;
    EXPECT_FALSE(semaphoreExists());
    EXPECT_EQ(g_phsemaphore, SEM_FAILED);
    trace.off();
    const std::vector<std::string> messages = trace.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "DBG call SCardConnect(SHARED)"), messages.end());
}

TEST_F(SharedConnectTest, NameRemovedMeanwhileIsOnlyWarnedAboutAtTheDisconnect)
{
    CardHolder other("shared");
    ASSERT_EQ(VESKConnect(handle), 1);
    connected = true;
    ASSERT_NE(g_phsemaphore, SEM_FAILED);
    // Unlinking removes only the name; the handle in g_phsemaphore stays open. The disconnect can
    // therefore still succeed, with the missing name as its one warning.
    ASSERT_EQ(sem_unlink(kSemaphore), 0);  // someone else removed the name
    trace.on("6");
    EXPECT_EQ(VESKDisconnect(handle), 1);
    connected = false;
    trace.off();
    EXPECT_EQ(handle->cardHandle, 0);
    EXPECT_EQ(g_phsemaphore, SEM_FAILED);
    EXPECT_THAT(trace.messages(), ::testing::ElementsAre("WRN semaphore is not deleted."));
    // The process forgot it: the next fallback creates the marker afresh.
    ASSERT_EQ(VESKConnect(handle), 1);
    connected = true;
    EXPECT_TRUE(semaphoreExists());
}

TEST_F(SharedConnectTest, LeftoverSemaphoreRefusesTheFallback)
{
    // O_EXCL makes the open fail if the name exists already, so the leftover is certainly the one
    // made here. It outlives the close that follows.
    sem_t* leftover = sem_open(kSemaphore, O_CREAT | O_EXCL, 0664, 1);
    ASSERT_NE(leftover, SEM_FAILED);
    sem_close(leftover);
    CardHolder other("shared");
    trace.on();
    // The first connect meets the sharing violation and the existing name then stops the fallback,
    // so the trace below has no SCardConnect(SHARED) call and the original violation is what gets
    // reported.
    EXPECT_EQ(VESKConnect(handle), 0);
    trace.off();
    EXPECT_EQ(lastError().kind, 1u);
    EXPECT_EQ(lastError().detail, pcscDetail(SCARD_E_SHARING_VIOLATION));
    EXPECT_EQ(handle->cardHandle, 0);
    EXPECT_TRUE(semaphoreExists());  // not ours to remove
    EXPECT_EQ(g_phsemaphore, SEM_FAILED);
    const std::vector<std::string> messages = trace.messages();
    std::vector<std::string> notable;
    for (const std::string& m : messages)
        if (m.rfind("ERR ", 0) == 0 || m.rfind("WRN ", 0) == 0 || m.find("SCardConnect") != std::string::npos)
            notable.push_back(m);
    EXPECT_THAT(notable, ::testing::ElementsAre("DBG call SCardConnect", "WRN semaphore is already opened.",
                                                "ERR system call error; function name:SCardConnect;return code;"
                                                    + std::to_string(pcscDetail(SCARD_E_SHARING_VIOLATION)),
                                                "ERR CardConnect failed"));
}

TEST_F(SharedConnectTest, FailedSharedConnectionRemovesTheSemaphoreItCreated)
{
    // An exclusive holder refuses the shared attempt too, so the fallback fails after it has
    // created the semaphore. The SHARED trace line proves that this point was reached.
    CardHolder other("exclusive");
    trace.on();
    EXPECT_EQ(VESKConnect(handle), 0);
    trace.off();
    EXPECT_EQ(lastError().kind, 1u);
    EXPECT_EQ(lastError().detail, pcscDetail(SCARD_E_SHARING_VIOLATION));
    EXPECT_FALSE(semaphoreExists());
    EXPECT_EQ(g_phsemaphore, SEM_FAILED);
    const std::vector<std::string> messages = trace.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "DBG call SCardConnect(SHARED)"), messages.end());
}

TEST_F(SharedConnectTest, CardAloneIsConnectedExclusivelyWithoutSemaphore)
{
    ASSERT_EQ(VESKConnect(handle), 1);
    connected = true;
    EXPECT_FALSE(semaphoreExists());
    EXPECT_EQ(g_phsemaphore, SEM_FAILED);
}

TEST_F(SharedConnectTest, DisconnectReleasesTheSemaphoreEvenWhenPcscRefuses)
{
    // The marker is planted by hand, as a shared connect would leave it, so that card handle 0 can
    // make PC/SC refuse while there is still something to release.
    g_phsemaphore = sem_open(kSemaphore, O_CREAT | O_EXCL, 0664, 1);
    ASSERT_NE(g_phsemaphore, SEM_FAILED);
    VESKErrorInfo error{};
    // CardDisconnect returns 1 for failure, whereas VESKConnect and VESKDisconnect return 1 for
    // success.
    EXPECT_EQ(CardDisconnect(0, &error), 1u);
    EXPECT_EQ(error.kind, 1u);
    EXPECT_EQ(error.detail, pcscDetail(SCARD_E_INVALID_HANDLE));
    EXPECT_FALSE(semaphoreExists());
    EXPECT_EQ(g_phsemaphore, SEM_FAILED);
}

}  // namespace
