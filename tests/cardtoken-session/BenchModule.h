// The module on the card bench, as an application drives it: a fresh default bench and an
// initialised module for every test, finalised again at its end.
#pragma once

#include "Bench.h"
#include "P11Module.h"
#include "TraceSettingsFile.h"

#include <gtest/gtest.h>

#include <PCSC/winscard.h>

#include <string>
#include <vector>

class ModuleOnBench : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Finalises the module, runs the bench change, initialises the module again: the card
    // library takes its reader snapshot at initialisation.
    template <class Change>
    void reinitialiseAround(Change change)
    {
        module->C_Finalize(nullptr);
        change();
        ASSERT_EQ(module->C_Initialize(nullptr), CKR_OK);
    }

    CK_SESSION_HANDLE openSession(CK_FLAGS flags = 0);
    // C_GetSessionInfo's state, or -1 when the call fails.
    long sessionState(CK_SESSION_HANDLE session);
    CK_RV login(CK_SESSION_HANDLE session, const std::string& pin);

    P11Module module;
};

// A signature password the default card does not hold (its own: bench::kSignaturePassword).
// Never print it.
extern const std::string kWrongPin;

// Both layers tracing at every level into a fresh folder (the test writes the real user's
// settings file: its binary holds the lock "vesk_settings").
class EveryLevelTrace {
protected:
    // Before C_Initialize: the module reads the settings there.
    void switchOn();
    // The PKCS#11 layer's messages ("LVL text") since the last call, for checking one entry
    // point's lines.
    std::vector<std::string> newTokenMessages();

    TraceSettingsFile settings;
    TraceFolder folder;

private:
    size_t seen_ = 0;
};

// A bench fixture traced from its start; the lines of its set-up are passed over.
template <class Fixture>
class Traced : public Fixture, protected EveryLevelTrace {
protected:
    void SetUp() override
    {
        switchOn();
        Fixture::SetUp();
        newTokenMessages();
    }
};

using TracingModuleOnBench = Traced<ModuleOnBench>;

// A PC/SC client of the test's own beside the module.
class OwnReaderClient {
public:
    OwnReaderClient();
    ~OwnReaderClient();
    // An exclusive connection to the card's reader works: nobody holds the card.
    bool cardIsFree();
    // A shared connection of our own (the module then falls back to sharing).
    LONG connectShared() { return connect(SCARD_SHARE_SHARED); }
    // An exclusive connection of our own: nobody else can connect to the card.
    LONG connectExclusive() { return connect(SCARD_SHARE_EXCLUSIVE); }
    // Ends our connection, if any.
    void disconnect();
    // Sends SELECT of the master file on our connection and answers the PC/SC status.
    LONG transmitSomething();

private:
    LONG connect(DWORD shareMode);

    SCARDCONTEXT context_ = 0;
    SCARDHANDLE card_ = 0;
};
