/*
 * Checks the step that locks the smart card's keychain before a connection is made. The tests
 * script a TestKeychain, fill its list with present(), run lockStep() and compare the status, the
 * flag, the lock calls and the sleeps. The step looks at the smartcard count, walks the keychain
 * list reading one directory record per keychain, then asks the status of the first match and
 * locks it. Time is a TestTime, so the two-second waits cost no real time and show up as recorded
 * sleeps. The trace tests check the same sequence through the trace file.
 */
#include "CheckedStorage.h"
#include "TestKeychain.h"
#include "TestTime.h"
#include "TraceSettingsFile.h"
#include "VESKEventThread.h"
#include "VESKUtil.h"
#include "VESK_SmartcardUtils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using Record = std::map<std::string, std::vector<uint8_t>>;

// The bytes carry no terminating zero, so the code under test has to take the length from the
// attribute value.
std::vector<uint8_t> text(const std::string& s)
{
    return {s.begin(), s.end()};
}

// Four bytes in the machine's own byte order, negative numbers included.
std::vector<uint8_t> number(int32_t n)
{
    std::vector<uint8_t> bytes(sizeof n);
    memcpy(bytes.data(), &n, sizeof n);
    return bytes;
}

// Fails both parts of the matching rule: neither the serial number nor the description has the
// required prefix.
Record otherCard()
{
    return {{"ScDesc", text("Another Token")}, {"ScSerialNumber", text("OTHER0001")}};
}

// Matches by its description alone; the serial number "123456" lacks the required prefix.
Record ourCardByDesc()
{
    return {{"ScDesc", text("VESK identity card")}, {"ScSerialNumber", text("123456")}};
}

// The tests rely on these two being different from each other and from success, so that a returned
// status tells which call failed.
constexpr plat::OSStatus kLockFailed = -25293;
constexpr plat::OSStatus kStatusFailed = -25300;

// The keychain services and the smartcard count are process-wide, so SetUp installs them and
// TearDown resets them for the next test. The time member is built before SetUp runs and outlives
// TearDown, so the simulated clock covers both.
class KeychainLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Kept reachable for the life of the process: the stand-in is never deleted.
        static auto* kept = new std::vector<TestKeychain*>;
        keychain = new TestKeychain;
        kept->push_back(keychain);
        plat::setKeychainServices(keychain);
        ETSetSmartcardCount(1);
    }
    void TearDown() override
    {
        plat::setKeychainServices(nullptr);
        ETSetSmartcardCount(0);
    }

    // The dynamic list with these records (none: the directory has no record for it).
    void present(const std::vector<std::optional<Record>>& records)
    {
        std::vector<std::string> names;
        for (size_t i = 0; i < records.size(); ++i)
            names.push_back("smart card " + std::to_string(i));
        // The list must exist before records can be attached to its entries. Since this makes a
        // new list, a test scripts an entry's statuses after present(), not before.
        keychain->setDynamicKeychains(names);
        for (size_t i = 0; i < records.size(); ++i)
            keychain->entry(i).record = records[i];
        // An empty list sets the count to 0, which makes the step return before it reads the list.
        // Tests of an empty list therefore raise the count again afterwards.
        ETSetSmartcardCount(static_cast<int32_t>(records.size()));
    }

    bool unlocked(size_t index) { return (keychain->entry(index).statusBits & plat::kKeychainUnlocked) != 0; }

    // Every directory session and database the step opened is closed again, and nothing else.
    void expectDirectoryClosed(const char* what)
    {
        EXPECT_EQ(keychain->openDirectorySessions(), 0) << what;
        EXPECT_EQ(keychain->openDatabases(), 0) << what;
    }

    int32_t lockStep()
    {
        // Cleared first, so a flag of 1 after the call was set by this very step.
        flag = 0;
        return VESKSmartcardVeskKeychainLock(&flag);
    }

    TestKeychain* keychain = nullptr;
    ScopedTestTime time;
    int32_t flag = 0;
};

TEST_F(KeychainLockTest, CountZeroDoesNothingAtAll)
{
    present({ourCardByDesc()});
    // Has to follow present(), which has just set the count to 1.
    ETSetSmartcardCount(0);
    keychain->setCopyListResult(kStatusFailed);  // would fail the step if the list were read
    EXPECT_EQ(lockStep(), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(keychain->lockCalls(), 0);
    EXPECT_TRUE(unlocked(0));
    EXPECT_THAT(time->sleeps(), IsEmpty());
}

TEST_F(KeychainLockTest, NoMatchingKeychainLetsTheConnectionGoAheadAtOnce)
{
    // An empty list, one foreign card, and a foreign card followed by an empty record. Record{} is
    // a record without values, which simply doesn't match; std::nullopt would make the query
    // itself fail.
    for (const auto& records : {std::vector<std::optional<Record>>{}, {otherCard()}, {otherCard(), Record{}}}) {
        present(records);
        // For the empty list the count is forced to 1, so that the step really reads the list
        // instead of stopping at the count.
        ETSetSmartcardCount(records.empty() ? 1 : static_cast<int32_t>(records.size()));
        EXPECT_EQ(lockStep(), 0);
        EXPECT_EQ(flag, 0);
        EXPECT_EQ(keychain->lockCalls(), 0);
    }
    // The clock is shared by the three rounds, so this one check covers the sleeps of them all.
    EXPECT_THAT(time->sleeps(), IsEmpty());
}

TEST_F(KeychainLockTest, SecondKeychainMatchingIsLockedThenTwoSecondsPass)
{
    present({otherCard(), ourCardByDesc()});
    // The wait comes after the lock, not before it.
    std::vector<bool> lockedWhenWaiting;
    // TestTime calls the hook before it records the sleep, so the hook sees the keychain's state
    // at the moment the wait begins.
    time->setOnSleep([&] { lockedWhenWaiting.push_back(!unlocked(1)); });
    EXPECT_EQ(lockStep(), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_TRUE(unlocked(0));
    EXPECT_FALSE(unlocked(1));
    EXPECT_EQ(keychain->lockCalls(), 1);
    EXPECT_THAT(time->sleeps(), ElementsAre(2000));
    EXPECT_THAT(lockedWhenWaiting, ElementsAre(true));
    expectDirectoryClosed("two records read");
}

// A keychain matches when its serial number starts with "VESKAPICCTOKEN" or its description starts
// with "VESK"; either one is enough, and case counts. VESKSmartcardCopy reports no match as status
// 0 with a null keychain, not as an error.
TEST_F(KeychainLockTest, CardKeychainRule)
{
    struct Case {
        const char* what;
        Record record;
        bool matches;
    };
    // The serial "VESKAPICC" has 9 of the 14 prefix characters and so fails. The bytes V, E, 0, S,
    // K are read as "VE", which is shorter than "VESK" and fails too.
    const Case cases[] = {
        {"serial prefix, whatever the description",
         {{"ScSerialNumber", text("VESKAPICCTOKEN0042")}, {"ScDesc", text("Foo")}},
         true},
        {"serial prefix without a description", {{"ScSerialNumber", text("VESKAPICCTOKEN")}}, true},
        {"description prefix", {{"ScDesc", text("VESK")}}, true},
        {"prefixes compare case-sensitively",
         {{"ScDesc", text("vesk card")}, {"ScSerialNumber", text("veskapicctoken1")}},
         false},
        {"serial shorter than the prefix", {{"ScSerialNumber", text("VESKAPICC")}}, false},
        {"prefix not at the start", {{"ScDesc", text("My VESK")}}, false},
        {"text ends at the first zero byte", {{"ScDesc", std::vector<uint8_t>{'V', 'E', 0, 'S', 'K'}}}, false},
        {"no values", {}, false},
    };
    for (const Case& c : cases) {
        present({c.record});
        plat::KeychainRef found = nullptr;
        int32_t copyFlag = 0;
        EXPECT_EQ(VESKSmartcardCopy(&found, &copyFlag), 0) << c.what;
        EXPECT_EQ(found != nullptr, c.matches) << c.what;
        if (found != nullptr) {
            EXPECT_EQ(found, keychain->entry(0).keychain) << c.what;
        }
        // A keychain that was found comes with a reference for the caller, which is given back
        // here.
        plat::releaseKeychain(found);
    }
}

// The walk stops at the first keychain whose query fails, so index 1 is never examined although it
// would match. The status of the query becomes the result of the step.
TEST_F(KeychainLockTest, DirectoryWithoutRecordFailsTheStepEvenWhenALaterKeychainMatches)
{
    present({std::nullopt, ourCardByDesc()});
    EXPECT_EQ(lockStep(), plat::kDirectoryEndOfData);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(keychain->lockCalls(), 0);
    EXPECT_TRUE(unlocked(1));
    EXPECT_THAT(time->sleeps(), IsEmpty());
    expectDirectoryClosed("query failed");
}

// The cases follow the order in which the step makes its calls, each failing one call with a
// status of its own. Whatever was opened before the failure has to be closed again, and the
// two-second wait must not happen.
TEST_F(KeychainLockTest, EveryFailingPlatformCallFailsTheStepWithItsStatus)
{
    struct Case {
        const char* what;
        void (*script)(TestKeychain&);
        plat::OSStatus status;
    };
    const Case cases[] = {
        {"search list", [](TestKeychain& k) { k.setCopyListResult(-1001); }, -1001},
        {"crypto service handle", [](TestKeychain& k) { k.entry(0).cspResult = -1002; }, -1002},
        {"service identity", [](TestKeychain& k) { k.entry(0).subserviceResult = -1003; }, -1003},
        {"directory start", [](TestKeychain& k) { k.setMdsInitializeResult(-1004); }, -1004},
        {"database open", [](TestKeychain& k) { k.setDbOpenResult(-1005); }, -1005},
        {"status query", [](TestKeychain& k) { k.entry(0).getStatusResult = kStatusFailed; }, kStatusFailed},
        {"lock", [](TestKeychain& k) { k.entry(0).lockResult = kLockFailed; }, kLockFailed},
    };
    for (const Case& c : cases) {
        SetUp();
        present({ourCardByDesc()});
        c.script(*keychain);
        EXPECT_EQ(lockStep(), c.status) << c.what;
        EXPECT_EQ(flag, 1) << c.what;
        EXPECT_THAT(time->sleeps(), IsEmpty()) << c.what;
        expectDirectoryClosed(c.what);
    }
}

TEST_F(KeychainLockTest, LockedKeychainIsLeftAsItIsWithoutWaiting)
{
    present({ourCardByDesc()});
    // Readable without the unlocked bit, which the step takes as locked already.
    keychain->entry(0).statusBits = plat::kKeychainReadable;
    EXPECT_EQ(lockStep(), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(keychain->lockCalls(), 0);
    EXPECT_THAT(time->sleeps(), IsEmpty());
}

// A device reset reported by the status query counts as success, not as a failure: the step waits
// 2000 ms and returns 0. It makes no lock call, even though the entry's status bits still say
// unlocked.
TEST_F(KeychainLockTest, DeviceResetWaitsTwoSecondsAndLocksNothing)
{
    present({ourCardByDesc()});
    keychain->entry(0).getStatusResult = plat::errSecDeviceReset;
    EXPECT_EQ(lockStep(), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(keychain->lockCalls(), 0);
    EXPECT_THAT(time->sleeps(), ElementsAre(2000));
}

TEST_F(KeychainLockTest, SmartcardRecordHoldsTheDirectoryValuesAndTheQueryNamesTheService)
{
    present({Record{{"ModuleID", text("{87191ca8-0fc9-11d4-849a-000502b52122}")},
                    {"SSID", number(100)},
                    {"ScDesc", text("VESK identity card")},
                    {"ScVendor", text("Maker")},
                    {"ScVersion", std::vector<uint8_t>{'1', '.', '0', 0, 'x'}},
                    {"ScFlags", number(-2)},
                    {"ScCustomFlags", number(7)},
                    {"ScSerialNumber", text("VESKAPICCTOKEN9")}}});
    plat::Value* record = nullptr;
    int32_t copyFlag = 0;
    ASSERT_EQ(VESKSmartcardCopyInfo(keychain->entry(0).keychain, &record, &copyFlag), 0);
    ASSERT_NE(record, nullptr);
    plat::ValueHolder held(record);
    EXPECT_EQ(copyFlag, 0);
    EXPECT_EQ(record->get("DataRecordType")->number(), 0x40000008);
    EXPECT_EQ(record->get("SemanticInformation")->number(), 0);
    EXPECT_EQ(record->get("ModuleID")->text(), "{87191ca8-0fc9-11d4-849a-000502b52122}");
    EXPECT_EQ(record->get("SSID")->number(), 100);
    EXPECT_EQ(record->get("ScDesc")->text(), "VESK identity card");
    EXPECT_EQ(record->get("ScVendor")->text(), "Maker");
    // The value ends at its zero byte: '1', '.', '0', 0, 'x' gives "1.0".
    EXPECT_EQ(record->get("ScVersion")->text(), "1.0");
    // A negative number shows that the four bytes are read as signed.
    EXPECT_EQ(record->get("ScFlags")->number(), -2);
    EXPECT_EQ(record->get("ScCustomFlags")->number(), 7);
    EXPECT_EQ(record->get("ScSerialNumber")->text(), "VESKAPICCTOKEN9");
    EXPECT_EQ(record->get("ScFirmwareVersion"), nullptr);  // no value: no key
    // Eight attributes of the directory record plus DataRecordType and SemanticInformation, which
    // the record above doesn't supply.
    EXPECT_EQ(record->count(), 10u);

    // The query must name one exact service: the module id as a string without a terminating zero,
    // and the subservice id as the four bytes of 100.
    const plat::DirectoryQuery query = keychain->lastQuery();
    EXPECT_EQ(query.recordType, 0x40000008u);
    ASSERT_EQ(query.predicates.size(), 2u);
    EXPECT_EQ(query.predicates[0].attributeName, "ModuleID");
    EXPECT_EQ(query.predicates[0].format, plat::AttributeFormat::String);
    EXPECT_EQ(query.predicates[0].value, text("{87191ca8-0fc9-11d4-849a-000502b52122}"));
    EXPECT_EQ(query.predicates[1].attributeName, "SSID");
    EXPECT_EQ(query.predicates[1].format, plat::AttributeFormat::Uint32);
    EXPECT_EQ(query.predicates[1].value, number(100));
}

// The settings member moves the user's file aside before the test body runs. Members are destroyed
// in reverse order, so the trace folder goes first and the user's file comes back after it.
class KeychainLockTraceTest : public KeychainLockTest {
protected:
    std::vector<std::string> cardMessages() { return ownTraceMessages(folder.slashed() + traceFileName("TALVECARD")); }
    TraceSettingsFile settings;
    TraceFolder folder;
};

// VESKConnect reports failure as 0 and leaves the cause in the handle: kind 1 for this step and
// the platform's status as the detail. The card handle and the keychain stay unset.
TEST_F(KeychainLockTraceTest, FailedStepStopsTheConnectionWithTheStepsKindAndStatus)
{
    present({ourCardByDesc()});
    keychain->entry(0).lockResult = kLockFailed;
    auto* h = static_cast<VESKHandle*>(CheckedStorageAllocate(sizeof(VESKHandle)));
    // The settings exist only around the traced call, so the preparation before it leaves no lines
    // in the file.
    settings.write({{"PATH_CRDLIB", folder.slashed()}, {"LEVEL_CRDLIB", "15"}});
    EXPECT_EQ(VESKConnect(h), 0);
    settings.remove();
    EXPECT_EQ(h->error.kind, 1u);
    EXPECT_EQ(h->error.detail, kLockFailed);
    EXPECT_EQ(h->cardHandle, 0);
    EXPECT_EQ(h->keychain, nullptr);
    CheckedStorageFree(h);
    // No connection is attempted.
    std::vector<std::string> notable;
    // Keeps error lines and any line that mentions a connect call. The exact list below then
    // proves both that the two errors came in this order and that no connection was traced.
    for (const std::string& m : cardMessages())
        if (m.rfind("ERR ", 0) == 0 || m.find("SCardConnect") != std::string::npos
            || m.find("CardConnect") != std::string::npos)
            notable.push_back(m);
    EXPECT_THAT(notable, ElementsAre("ERR system call error; function name:SecKeychainLock();return code;"
                                         + std::to_string(kLockFailed),
                                     "ERR VESKSmartcardVeskKeychainLock failed"));
}

TEST_F(KeychainLockTraceTest, StepTracesEachPlatformCall)
{
    present({otherCard(), ourCardByDesc()});
    settings.write({{"PATH_CRDLIB", folder.slashed()}, {"LEVEL_CRDLIB", "15"}});
    EXPECT_EQ(lockStep(), 0);
    settings.remove();
    // The calls that read one keychain's record. Resources are given back in reverse order: the
    // unique record, then the database, then the directory session.
    std::vector<std::string> oneRecord = {
        "DBG call SecKeychainGetCSPHandle",
        "DBG call CSSM_GetSubserviceUIDFromHandle",
        "DBG call MDS_Initialize",
        "DBG call DbOpen",
        "DBG call DataGetFirst",
        "DBG call FreeUniqueRecord",
        "DBG call DbClose",
        "DBG call MDS_Terminate",
    };
    std::vector<std::string> expected = {
        "INF Enter Function; function name:VESKSmartcardVeskKeychainLock()",
        "INF Enter Function; function name:ETGetSmartcardCount()",
        "INF Exit Function; function name:ETGetSmartcardCount();return code;1",
        "INF Enter Function; function name:VESKSmartcardCopy()",
        "DBG call SecKeychainCopyDomainSearchList",
    };
    // One round per keychain in the list. Only the foreign card traces a verdict; the empty string
    // stands for the match, which adds no line.
    for (const char* verdict : {"DBG The card is not VESK card", ""}) {
        expected.push_back("DBG call CFArrayGetValueAtIndex");
        expected.push_back("INF Enter Function; function name:VESKSmartcardCopyInfo()");
        expected.insert(expected.end(), oneRecord.begin(), oneRecord.end());
        expected.push_back("INF Exit Function; function name:VESKSmartcardCopyInfo();return code;0");
        if (*verdict != '\0')
            expected.push_back(verdict);
    }
    // Status and lock follow the end of the walk, so they concern just the keychain that
    // VESKSmartcardCopy returned.
    expected.insert(expected.end(),
                    {
                        "INF Exit Function; function name:VESKSmartcardCopy();return code;0",
                        "DBG call SecKeychainGetStatus",
                        "DBG call SecKeychainLock",
                        "INF Exit Function; function name:VESKSmartcardVeskKeychainLock();return code;0",
                    });
    // Compares the whole sequence, so an added, missing or reordered trace line fails the test.
    EXPECT_EQ(cardMessages(), expected);
}

TEST_F(KeychainLockTraceTest, EmptyListDeviceResetAndFailuresAreTraced)
{
    // Level 12 leaves out the INF lines that level 15 writes, which is why the filter below only
    // has to drop the "DBG call" lines.
    settings.write({{"PATH_CRDLIB", folder.slashed()}, {"LEVEL_CRDLIB", "12"}});
    present({});
    // Needed after present({}), which set the count to 0; without it the step would never reach
    // the empty list.
    ETSetSmartcardCount(1);
    EXPECT_EQ(lockStep(), 0);
    present({ourCardByDesc()});
    keychain->entry(0).getStatusResult = plat::errSecDeviceReset;
    EXPECT_EQ(lockStep(), 0);
    present({std::nullopt});
    EXPECT_NE(lockStep(), 0);
    settings.remove();
    const std::vector<std::string> messages = cardMessages();
    std::vector<std::string> notable;
    for (const std::string& m : messages)
        if (m.rfind("DBG call", 0) != 0)
            notable.push_back(m);
    // One line from the empty list, one from the device reset and three from the missing record,
    // where the failure is reported from the innermost call outwards.
    EXPECT_THAT(notable, ElementsAre("DBG The card was not found", "DBG status = errSecDeviceReset",
                                     "ERR system call error; function name:DataGetFirst();return code;"
                                         + std::to_string(plat::kDirectoryEndOfData),
                                     "ERR VESKSmartcardCopyInfo failed", "ERR VESKSmartcardCopy failed"));
}

}  // namespace
