/*
 * Gives each test an initialised module on a restored bench, and finalises it afterwards. Beside
 * that stand two helpers: one turns tracing on and hands out trace messages in portions, the other
 * is a separate PC/SC client that competes with the module for the card. Tracing has to be
 * switched on before the module is initialised.
 */
#include "BenchModule.h"

#include <algorithm>

const std::string kWrongPin = "WRONG987";

void ModuleOnBench::SetUp()
{
    bench::restoreDefault();
    ASSERT_EQ(module->C_Initialize(nullptr), CKR_OK);
}

void ModuleOnBench::TearDown()
{
    // Closes what a test left open and frees the context, so the next test starts unloaded.
    module->C_Finalize(nullptr);
}

CK_SESSION_HANDLE ModuleOnBench::openSession(CK_FLAGS flags)
{
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(module->C_OpenSession(0, flags, nullptr, nullptr, &session), CKR_OK);
    EXPECT_NE(session, 0u);
    return session;
}

long ModuleOnBench::sessionState(CK_SESSION_HANDLE session)
{
    CK_SESSION_INFO info{};
    if (module->C_GetSessionInfo(session, &info) != CKR_OK)
        return -1;
    return static_cast<long>(info.state);
}

CK_RV ModuleOnBench::login(CK_SESSION_HANDLE session, const std::string& pin)
{
    // C_Login takes a non-const pointer, so the PIN is copied.
    std::vector<CK_UTF8CHAR> bytes(pin.begin(), pin.end());
    return module->C_Login(session, CKU_USER, bytes.data(), bytes.size());
}

void EveryLevelTrace::switchOn()
{
    settings.write({{"PATH_PKCS11", folder.slashed()},
                    {"LEVEL_PKCS11", "255"},
                    {"PATH_CRDLIB", folder.slashed()},
                    {"LEVEL_CRDLIB", "255"}});
}

std::vector<std::string> EveryLevelTrace::newTokenMessages()
{
    const std::vector<std::string> all = tokenTraceMessages(folder.path());
    // After 10 messages seen and 14 now in the folder, the last 4 are returned. The min keeps the
    // start within range should the trace hold fewer messages than before.
    std::vector<std::string> fresh(all.begin() + static_cast<long>(std::min(seen_, all.size())), all.end());
    seen_ = all.size();
    return fresh;
}

OwnReaderClient::OwnReaderClient()
{
    EXPECT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_), SCARD_S_SUCCESS);
}

OwnReaderClient::~OwnReaderClient()
{
    disconnect();
    SCardReleaseContext(context_);
}

void OwnReaderClient::disconnect()
{
    if (card_ != 0)
        SCardDisconnect(card_, SCARD_LEAVE_CARD);
    // Zero means no connection, so a second call, or the destructor after it, does nothing.
    card_ = 0;
}

// Probes with a handle of its own and releases it at once, leaving card_ alone. A sharing
// violation is the ordinary "no"; any other error also fails the test.
bool OwnReaderClient::cardIsFree()
{
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    const LONG rv =
        SCardConnect(context_, bench::readerName().c_str(), SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T1, &card, &protocol);
    if (rv == SCARD_S_SUCCESS)
        SCardDisconnect(card, SCARD_LEAVE_CARD);
    else
        EXPECT_EQ(rv, SCARD_E_SHARING_VIOLATION) << "unexpected PC/SC status";
    return rv == SCARD_S_SUCCESS;
}

LONG OwnReaderClient::connect(DWORD shareMode)
{
    DWORD protocol = 0;
    return SCardConnect(context_, bench::readerName().c_str(), shareMode, SCARD_PROTOCOL_T1, &card_, &protocol);
}

LONG OwnReaderClient::transmitSomething()
{
    const BYTE command[] = {0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x00};
    // Room for 256 data bytes and the two status bytes.
    BYTE response[258];
    DWORD length = sizeof response;
    return SCardTransmit(card_, SCARD_PCI_T1, command, sizeof command, nullptr, response, &length);
}
