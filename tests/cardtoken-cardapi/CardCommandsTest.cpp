// The card API and the command layer on the bench: the exact command bytes from the card's APDU
// log, the passwords by outcome, the status-word mapping, the login probe and the token
// information.
#include "CardBench.h"
#include "VESKAPCommandIO.h"
#include "VESKCardFiles.h"
#include "VESKTokenInfo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The default card's signature password, for the table of cases.
const char* const kSignaturePassword = bench::kSignaturePassword.c_str();

// Selects file 00 06 by its identifier. Without a current application the card answers 6A 82,
// which is how the layer notices that it must select the application.
const char* const kSelectTokenInfo = "00 A4 02 0C 02 00 06";
// Lc 0A announces the ten bytes of the application identifier that follow.
const char* const kSelectApplication = "00 A4 04 0C 0A D3 92 F0 00 26 01 00 00 00 01";
// Offset 0 and Le 20 read the first 32 bytes of the selected file, the length of the token label.
const char* const kReadLabel = "00 B0 00 00 20";

// The cases drive a handle through the card API or the command layer, then compare the result, the
// last error and the exact APDU log. Most of them start with activate(), so that the expected log
// holds nothing of the activation.
class CardCommandsTest : public CardBenchTest {
protected:
    void activate()
    {
        // Clearing the log comes last, after the select and read commands of the activation. A
        // failed ASSERT in here leaves this helper, not the case that called it.
        connect();
        ASSERT_EQ(VESKActivateApp(handle), 1);
        bench::clearApduLog();
    }

    // Logs in with a password given as text; true when the card verified it.
    bool login(uint32_t part, const std::string& password)
    {
        const std::vector<uint8_t> bytes = bytesOf(password);
        return VESKLogin(handle, part, bytes.data(), static_cast<int32_t>(bytes.size())) == 1;
    }
};

TEST_F(CardCommandsTest, ApplicationIsSelectedOnlyWhenItsLabelIsNotReadable)
{
    connect();
    // Activation probes file 00 06 first. The failed probe leads to the application selection, and
    // then the probe is repeated and the label read.
    ASSERT_EQ(VESKActivateApp(handle), 1);
    // After the reset of the connection no application is current: the first read fails.
    EXPECT_THAT(bench::apduLog(), ElementsAre(kSelectTokenInfo, kSelectApplication, kSelectTokenInfo, kReadLabel));

    bench::clearApduLog();
    // The application is still current, so the probe succeeds at once and two commands are enough.
    ASSERT_EQ(VESKActivateApp(handle), 1);
    EXPECT_THAT(bench::apduLog(), ElementsAre(kSelectTokenInfo, kReadLabel));

    bench::clearApduLog();
    uint8_t label[32] = {};
    // This variant selects the application without probing first. With a label buffer it then
    // reads the 32 bytes; with null it stops after the selection, so the two calls log three
    // commands and one.
    ASSERT_EQ(VESKActivateAppGetInfo(handle, label), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(label), 32), kVESKTokenLabel);
    ASSERT_EQ(VESKActivateAppGetInfo(handle, nullptr), 1);
    EXPECT_THAT(bench::apduLog(), ElementsAre(kSelectApplication, kSelectTokenInfo, kReadLabel, kSelectApplication));
}

TEST_F(CardCommandsTest, UnknownCardFailsActivationWithKindThree)
{
    useCard({{"token.label", "SOMETHING ELSE"}});
    connect();
    // The card answers the same four commands as a good card does. Activation fails on the label
    // it read, so there is no status word to report and the detail stays 0.
    EXPECT_EQ(VESKActivateApp(handle), 0);
    const VESKErrorInfo error = lastError();
    EXPECT_EQ(error.kind, 3u);
    EXPECT_EQ(error.detail, 0);
    EXPECT_THAT(bench::apduLog(), ElementsAre(kSelectTokenInfo, kSelectApplication, kSelectTokenInfo, kReadLabel));
}

TEST_F(CardCommandsTest, ReadBinaryCarriesOffsetAndLength)
{
    activate();
    ASSERT_TRUE(login(VESK_PART_SIGNATURE, kSignaturePassword));
    const std::vector<uint8_t> certificate = fixtureBytes("sig-user.der");
    // The read below starts at 510 and takes 255 bytes, so it ends at 765 and must lie wholly
    // inside the file to come back full.
    ASSERT_GT(certificate.size(), 765u);
    bench::clearApduLog();

    const uint8_t userCert[2] = {0x00, 0x01};
    ASSERT_EQ(VESKSelectFile(handle, userCert, 2), 1);
    std::vector<uint8_t> buffer(255, 0xEE);
    // Offset 510 is 01 FE in hex, so both offset bytes of the command are in use: 00 B0 01 FE FF.
    ASSERT_EQ(VESKReadBinary(handle, 510, buffer.data(), 255), 1);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), certificate.begin() + 510));
    ASSERT_EQ(VESKReadBinary(handle, 0, buffer.data(), 32), 1);

    // A short answer fills what came and leaves the rest of the buffer as it was.
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    // Only 14 bytes are left from here to the end of the file, although 255 are asked for. The
    // call still succeeds, and bytes 14 to 254 must keep the EE filling.
    const size_t offset = certificate.size() - 14;
    ASSERT_EQ(VESKReadBinary(handle, static_cast<uint16_t>(offset), buffer.data(), 255), 1);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 14, certificate.begin() + offset));
    EXPECT_TRUE(std::all_of(buffer.begin() + 14, buffer.end(), [](uint8_t b) { return b == 0xEE; }));

    // Length 0 sends no Le byte; this card wants one.
    EXPECT_EQ(VESKReadBinary(handle, 0, buffer.data(), 0), 0);
    EXPECT_EQ(lastError().kind, 1u);
    EXPECT_EQ(lastError().detail, sw(0x6700));

    // The offset depends on the size of the fixture, so its high and low bytes are put into the
    // expected command here.
    char expectedShort[32];
    snprintf(expectedShort, sizeof expectedShort, "00 B0 %02X %02X FF", static_cast<unsigned>(offset >> 8),
             static_cast<unsigned>(offset & 0xFF));
    EXPECT_THAT(bench::apduLog(),
                ElementsAre("00 A4 02 0C 02 00 01", "00 B0 01 FE FF", "00 B0 00 00 20", expectedShort, "00 B0 00 00"));
}

TEST_F(CardCommandsTest, CommandWithDataAndExpectedLengthEndsInLeZero)
{
    activate();
    ASSERT_TRUE(login(VESK_PART_SIGNATURE, kSignaturePassword));
    VESKErrorInfo error{};
    // Selects the signature key file, which the command below works on. Its APDU is dropped from
    // the log with the next line.
    ASSERT_EQ(CardFindKey(handle->cardHandle, VESK_PART_SIGNATURE, &error), 0u);
    bench::clearApduLog();

    uint8_t data[20];
    for (uint8_t i = 0; i < sizeof data; ++i)
        data[i] = i;
    uint8_t response[256] = {};
    // The count goes both ways: the caller's wish goes in and the number of received bytes comes
    // out. Here 128 goes in and 256 comes out, so the response buffer must hold 256 bytes whatever
    // was asked for.
    uint32_t expected = 128;
    uint16_t word = 0;
    ASSERT_EQ(
        CardTransmit(handle->cardHandle, 0x80, 0x2A, 0x00, 0x80, sizeof data, data, &expected, response, &word, &error),
        0u);
    // Le 00 asks for up to 256 bytes whatever the caller expects.
    EXPECT_EQ(expected, 256u);
    EXPECT_EQ(word, 0x9000);
    // Lc 14 is the 20 data bytes 00 to 13 in hex, and the closing 00 is Le.
    EXPECT_THAT(bench::apduLog(),
                ElementsAre("80 2A 00 80 14 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 00"));

    // A bare 90 00 gives no data and a received count of 0.
    expected = 0;
    // The filling shows that an answer without data leaves the response buffer alone.
    memset(response, 0x5A, sizeof response);
    ASSERT_EQ(CardTransmit(handle->cardHandle, 0x00, 0xA4, 0x04, 0x0C, sizeof kVESKApplicationId, kVESKApplicationId,
                           &expected, response, &word, &error),
              0u);
    EXPECT_EQ(expected, 0u);
    EXPECT_EQ(word, 0x9000);
    EXPECT_EQ(response[0], 0x5A);
}

TEST_F(CardCommandsTest, PasswordsByOutcome)
{
    // Test passwords, never printed.
    useCard({{"sig.password", "ABC1"}, {"auth.password", "xY42"}});
    activate();
    // The signature password is sent upper-cased; the caller's buffer stays as it was.
    const std::vector<uint8_t> given = bytesOf("abc1");
    std::vector<uint8_t> buffer = given;
    EXPECT_EQ(VESKLogin(handle, VESK_PART_SIGNATURE, buffer.data(), 4), 1);
    EXPECT_TRUE(buffer == given) << "the caller's password buffer was changed";
    EXPECT_EQ(VESKGetLoginStatus(handle, VESK_PART_SIGNATURE), 1);
    EXPECT_EQ(VESKGetLoginStatus(handle, VESK_PART_AUTHENTICATION), 0);  // each part on its own

    // The authentication PIN is sent exactly as given.
    EXPECT_FALSE(login(VESK_PART_AUTHENTICATION, "XY42"));
    EXPECT_EQ(lastError().kind, 20u);
    // The low digit of 63 Cx is the number of tries left: 2 after the first mismatch, 1 after the
    // second. The third try is right and succeeds.
    EXPECT_EQ(lastError().detail, sw(0x63C2));
    EXPECT_FALSE(login(VESK_PART_AUTHENTICATION, "xy42"));
    EXPECT_EQ(lastError().detail, sw(0x63C1));
    EXPECT_TRUE(login(VESK_PART_AUTHENTICATION, "xY42"));
    EXPECT_EQ(VESKGetLoginStatus(handle, VESK_PART_AUTHENTICATION), 1);
    // Both parts use the same VERIFY header, so the file selected before it, 00 1B or 00 18,
    // decides which password is checked. The login status is probed by reading one byte of the
    // part's user certificate, file 00 01 or 00 0A. The log shows VERIFY up to its length byte,
    // without the password.
    EXPECT_THAT(bench::apduLog(),
                ElementsAre("00 A4 02 0C 02 00 1B", "00 20 00 80 04", "00 A4 02 0C 02 00 01", "00 B0 00 00 01",
                            "00 A4 02 0C 02 00 0A", "00 B0 00 00 01", "00 A4 02 0C 02 00 18", "00 20 00 80 04",
                            "00 A4 02 0C 02 00 18", "00 20 00 80 04", "00 A4 02 0C 02 00 18", "00 20 00 80 04",
                            "00 A4 02 0C 02 00 0A", "00 B0 00 00 01"));
}

TEST_F(CardCommandsTest, OnlyAsciiLettersOfTheSignaturePasswordAreUpperCased)
{
    useCard({{"sig.password", "hex:E4 41 31"}});  // a byte above ASCII, "A", "1"
    activate();
    // The letter 61 must become 41 while E4 and 31 pass unchanged, giving the card's E4 41 31.
    const uint8_t given[] = {0xE4, 'a', '1'};
    EXPECT_EQ(VESKLogin(handle, VESK_PART_SIGNATURE, given, 3), 1);
}

// The card's answers to VERIFY and what the record then holds, card by card. Kind 27 never
// leaves the layer.
TEST_F(CardCommandsTest, VerifyStatusWordsMapToKinds)
{
    // One login attempt that must fail, with the error kind and status word it leaves behind.
    struct Step {
        const char* what;
        uint32_t part;
        const char* password;  // null: VERIFY without data
        uint64_t kind;
        uint16_t word;
    };
    struct Card {
        bench::CardSettings settings;  // empty: the default card
        std::vector<Step> steps;
    };
    // The steps of a card run in order on the same card, because the try counter carries over. On
    // the default card the query reports 63 C5, and the wrong password after it 63 C4. With one
    // try left, the mismatch gives 63 C0, which already counts as blocked (kind 21), and from then
    // on even the right password is answered 69 84. A plain 63 00 carries no counter and still
    // maps to kind 20; 6A 82 falls through to kind 1.
    const Card cards[] = {
        {{},
         {{"retry-counter query", 1, nullptr, 20, 0x63C5},
          {"mismatch, four tries left", 1, "WRONG", 20, 0x63C4},
          {"authentication mismatch", 2, "0000", 20, 0x63C2}}},
        {{{"sw-6300", "yes"}},
         {{"mismatch answered 63 00", 1, "WRONG", 20, 0x6300},
          {"retry-counter query answered 63 00", 1, nullptr, 20, 0x6300}}},
        {{{"sig.tries", "1"}, {"blocked-sw", "6984"}},
         {{"mismatch that blocks", 1, "WRONG", 21, 0x63C0},
          {"blocked, right password", 1, kSignaturePassword, 21, 0x6984},
          {"blocked, retry-counter query", 1, nullptr, 21, 0x6984}}},
        {{{"auth.blocked", "yes"}}, {{"blocked, 63 C0", 2, bench::kAuthenticationPin.c_str(), 21, 0x63C0}}},
        {{{"file.001B", "absent"}, {"fault", "00 20 00 80 * -> 6A 82"}},
         {{"password file missing", 1, kSignaturePassword, 1, 0x6A82},
          {"another status word", 2, bench::kAuthenticationPin.c_str(), 1, 0x6A82}}},
    };
    for (const Card& card : cards) {
        // Empty settings keep the default card that the fixture set up. Other rows get a new card
        // and a fresh handle, so no counter is inherited from the row before.
        if (!card.settings.empty())
            useCard(card.settings);
        activate();
        for (const Step& step : card.steps) {
            bench::clearApduLog();
            const std::vector<uint8_t> password =
                step.password != nullptr ? bytesOf(step.password) : std::vector<uint8_t>{};
            // Null and length 0 go together and ask for the retry counter instead of trying a
            // password.
            EXPECT_EQ(VESKLogin(handle, step.part, step.password != nullptr ? password.data() : nullptr,
                                static_cast<int32_t>(password.size())),
                      0)
                << step.what;
            const VESKErrorInfo error = lastError();
            EXPECT_EQ(error.kind, step.kind) << step.what;
            EXPECT_EQ(error.detail, sw(step.word)) << step.what;
            // The query is a bare VERIFY header without Lc. The steps without a password all use
            // part 1, hence the fixed file 00 1B.
            if (step.password == nullptr) {
                EXPECT_THAT(bench::apduLog(), ElementsAre("00 A4 02 0C 02 00 1B", "00 20 00 80")) << step.what;
            }
        }
    }
}

TEST_F(CardCommandsTest, RefusedArgumentsSendNothing)
{
    activate();
    const std::vector<uint8_t> password = bytesOf(kSignaturePassword);
    // Part numbers are 1 and 2, so 3 and 0 lie just outside on either side. The kind 99 comes from
    // the layer itself, so the detail holds no status word.
    EXPECT_EQ(VESKLogin(handle, 3, password.data(), 8), 0);
    EXPECT_EQ(lastError().kind, 99u);
    EXPECT_EQ(lastError().detail, 0);
    EXPECT_EQ(VESKLogin(handle, 0, password.data(), 8), 0);
    EXPECT_EQ(VESKGetLoginStatus(handle, 3), 0);
    EXPECT_EQ(lastError().kind, 99u);
    EXPECT_EQ(VESKFindCert(handle, 0, VESK_CERT_USER), 0);
    EXPECT_EQ(lastError().kind, 99u);
    // Changing the password is refused for a live, activated handle too, and nothing is sent for
    // it.
    EXPECT_EQ(VESKChangePassword(handle), 0);
    EXPECT_EQ(lastError().kind, 99u);
    // An empty log shows that the arguments are checked before the first file selection.
    EXPECT_THAT(bench::apduLog(), IsEmpty());
}

TEST_F(CardCommandsTest, FieldsLongerThanAShortApduNeverReachTheCard)
{
    activate();
    // These refusals look like a PC/SC error, kind 1 with a PC/SC status, although PC/SC never saw
    // the command.
    const int64_t invalidParameter = pcscDetail(SCARD_E_INVALID_PARAMETER);
    // One byte more than the single length byte of a short APDU can express, which is 255.
    std::vector<uint8_t> longPassword(256, 'A');
    EXPECT_EQ(VESKLogin(handle, VESK_PART_SIGNATURE, longPassword.data(), 256), 0);
    EXPECT_EQ(lastError().kind, 1u);
    EXPECT_EQ(lastError().detail, invalidParameter);
    // A negative length is refused in the same way as one that is too long.
    EXPECT_EQ(VESKLogin(handle, VESK_PART_SIGNATURE, longPassword.data(), -1), 0);
    EXPECT_EQ(lastError().detail, invalidParameter);
    uint8_t buffer[300];
    EXPECT_EQ(VESKReadBinary(handle, 0, buffer, 256), 0);
    EXPECT_EQ(lastError().detail, invalidParameter);
    EXPECT_EQ(VESKReadBinary(handle, 0, buffer, -1), 0);
    EXPECT_EQ(VESKSelectFile(handle, buffer, 256), 0);
    // Only the password file selections went out, no VERIFY.
    EXPECT_THAT(bench::apduLog(), ElementsAre("00 A4 02 0C 02 00 1B", "00 A4 02 0C 02 00 1B"));
}

TEST_F(CardCommandsTest, PcscFailureLeavesKindOneWithThePcscStatus)
{
    const std::vector<uint8_t> password = bytesOf(kSignaturePassword);
    EXPECT_EQ(VESKLogin(handle, VESK_PART_SIGNATURE, password.data(), 8), 0);  // not connected
    EXPECT_EQ(lastError().kind, 1u);
    // The status is compared as a signed 32-bit number: 0x80100003 becomes -2146435069.
    EXPECT_EQ(lastError().detail, pcscDetail(SCARD_E_INVALID_HANDLE));
}

TEST_F(CardCommandsTest, LoginProbeFollowsTheCardUntilTheDisconnectResetsIt)
{
    activate();
    EXPECT_EQ(VESKGetLoginStatus(handle, VESK_PART_SIGNATURE), 0);
    EXPECT_EQ(lastError().kind, 1u);
    // Status word 69 82 means that the security status is not satisfied: the certificate file the
    // probe reads is closed before the login.
    EXPECT_EQ(lastError().detail, sw(0x6982));
    // The probe runs before the type check.
    EXPECT_EQ(VESKFindCert(handle, VESK_PART_SIGNATURE, 3), 0);
    // Type 3 is not valid either, but the missing login is found first and gives kind 5. After the
    // login the same call gets as far as the type and gives kind 10.
    EXPECT_EQ(lastError().kind, 5u);
    EXPECT_EQ(lastError().detail, 0);

    ASSERT_TRUE(login(VESK_PART_SIGNATURE, kSignaturePassword));
    EXPECT_EQ(VESKGetLoginStatus(handle, VESK_PART_SIGNATURE), 1);
    EXPECT_EQ(VESKFindCert(handle, VESK_PART_SIGNATURE, 3), 0);
    EXPECT_EQ(lastError().kind, 10u);
    // Finding a certificate leaves its file selected, so the following read at offset 0 returns
    // the start of that certificate.
    ASSERT_EQ(VESKFindCert(handle, VESK_PART_SIGNATURE, VESK_CERT_CA), 1);
    uint8_t head[32];
    ASSERT_EQ(VESKReadBinary(handle, 0, head, 32), 1);
    const std::vector<uint8_t> ca = fixtureBytes("ca.der");
    EXPECT_TRUE(std::equal(head, head + 32, ca.begin()));

    bench::clearApduLog();
    // Logout reports success without sending a command. The card therefore stays verified, as the
    // status query after it shows.
    EXPECT_EQ(VESKLogout(handle), 1);
    EXPECT_EQ(lastError().kind, 0u);
    EXPECT_THAT(bench::apduLog(), IsEmpty());
    EXPECT_EQ(VESKGetLoginStatus(handle, VESK_PART_SIGNATURE), 1);

    ASSERT_EQ(VESKDisconnect(handle), 1);
    // The case has disconnected by itself, so the fixture's flag is brought in line before
    // activate() connects again.
    connected = false;
    EXPECT_EQ(handle->cardHandle, 0);
    activate();
    EXPECT_EQ(VESKGetLoginStatus(handle, VESK_PART_SIGNATURE), 0);
}

TEST_F(CardCommandsTest, TokenInformationComesWholeFromTheFile)
{
    activate();
    CK_TOKEN_INFO info;
    // A filling other than zero exposes every byte the call fails to write.
    memset(&info, 0xA5, sizeof info);
    ASSERT_EQ(VESKGetTokenInfo(handle, &info, sizeof info), 1);
    // The whole token file comes in one read: Le A0 asks for 160 bytes.
    EXPECT_THAT(bench::apduLog(), ElementsAre(kSelectTokenInfo, "00 B0 00 00 A0"));

    const std::vector<uint8_t> file = fixtureBytes("tokeninfo.bin");
    ASSERT_EQ(file.size(), kVESKTokenInfoFileSize);
    uint8_t bytes[kVESKTokenInfoFileSize];
    std::copy(file.begin(), file.end(), bytes);
    CK_TOKEN_INFO expected;
    // The expected structure comes from the layer's own converter, so the comparison covers the
    // reading and copying. The label and memory size below are checked against fixed values
    // instead.
    VESKTokenInfoFromFile(bytes, &expected);
    EXPECT_EQ(memcmp(&info, &expected, sizeof info), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.label), 32), kVESKTokenLabel);
    // The largest 32-bit value must stay positive and not be sign-extended in a wider field.
    EXPECT_EQ(info.ulTotalPublicMemory, 4294967295u);
}

TEST_F(CardCommandsTest, ShortTokenFileLeavesZerosNotStaleMemory)
{
    std::vector<uint8_t> file = fixtureBytes("tokeninfo.bin");
    file.resize(100);  // ends inside ulMaxSessionCount
    std::string hex = "hex:";
    // Writes the shortened file in the hex notation of the card settings, two digits for each
    // byte.
    for (uint8_t b : file) {
        char pair[4];
        snprintf(pair, sizeof pair, "%02X", b);
        hex += pair;
    }
    useCard({{"file.0006", hex}});
    activate();
    CK_TOKEN_INFO info;
    memset(&info, 0xA5, sizeof info);
    ASSERT_EQ(VESKGetTokenInfo(handle, &info, sizeof info), 1);
    // What the card could not deliver counts as zero: bytes 100 and up stay 0 here, and the call
    // must give the same structure.
    uint8_t padded[kVESKTokenInfoFileSize] = {};
    std::copy(file.begin(), file.end(), padded);
    CK_TOKEN_INFO expected;
    VESKTokenInfoFromFile(padded, &expected);
    EXPECT_EQ(memcmp(&info, &expected, sizeof info), 0);
    EXPECT_EQ(info.ulMaxSessionCount, 0u);
    EXPECT_EQ(info.hardwareVersion.major, 0);
}

TEST_F(CardCommandsTest, ByteCountNeverCopiesBeyondTheStructure)
{
    activate();
    // The guard directly follows the structure, so a copy that runs past its end changes bytes of
    // the guard.
    struct Destination {
        CK_TOKEN_INFO info;
        uint8_t guard[64];
    };
    CK_TOKEN_INFO full;
    ASSERT_EQ(VESKGetTokenInfo(handle, &full, sizeof full), 1);
    struct Case {
        int32_t count;
        size_t copied;
    };
    // The count is limited to the range from 0 to the structure's size. Negative counts copy
    // nothing and counts that are too large copy one whole structure; the call returns 1 in each
    // of these cases.
    const Case cases[] = {
        {50, 50},
        {0, 0},
        {-1, 0},
        {INT32_MIN, 0},
        {static_cast<int32_t>(sizeof(Destination)), sizeof(CK_TOKEN_INFO)},
        {INT32_MAX, sizeof(CK_TOKEN_INFO)},
    };
    for (const Case& c : cases) {
        Destination d;
        memset(&d, 0xA5, sizeof d);
        EXPECT_EQ(VESKGetTokenInfo(handle, &d.info, c.count), 1) << c.count;
        const auto* raw = reinterpret_cast<const uint8_t*>(&d);
        EXPECT_EQ(memcmp(raw, &full, c.copied), 0) << c.count;
        // Starts right after the bytes that may be copied and runs through the guard, so it
        // catches a copy one byte too long in every row.
        EXPECT_TRUE(std::all_of(raw + c.copied, raw + sizeof d, [](uint8_t b) { return b == 0xA5; })) << c.count;
    }
}

TEST_F(CardCommandsTest, UnreadableTokenFileLeavesTheDestinationUntouched)
{
    connect();  // no application current: the token file cannot be selected
    CK_TOKEN_INFO info;
    memset(&info, 0xA5, sizeof info);
    EXPECT_EQ(VESKGetTokenInfo(handle, &info, sizeof info), 0);
    EXPECT_EQ(lastError().kind, 1u);
    EXPECT_EQ(lastError().detail, sw(0x6A82));
    const auto* raw = reinterpret_cast<const uint8_t*>(&info);
    // A failed read must not even clear the caller's structure, or the A5 filling would be gone.
    EXPECT_TRUE(std::all_of(raw, raw + sizeof info, [](uint8_t b) { return b == 0xA5; }));
}

TEST_F(CardCommandsTest, ConnectionWithoutDefaultKeychainStaysOpenUntilTheDisconnect)
{
    benchKeychain().setCopyDefaultResult(plat::errSecNoDefaultKeychain);
    EXPECT_EQ(VESKConnect(handle), 0);
    // The connect call returns 0 and yet leaves the card connected, so the flag is taken from the
    // card handle and not from the result.
    connected = handle->cardHandle != 0;
    EXPECT_EQ(lastError().kind, 1u);
    // The detail holds the keychain's status here, neither a status word nor a PC/SC status.
    EXPECT_EQ(lastError().detail, plat::errSecNoDefaultKeychain);
    EXPECT_NE(handle->cardHandle, 0);
    EXPECT_EQ(handle->keychain, nullptr);
    EXPECT_EQ(VESKActivateApp(handle), 1);  // the card is connected
    EXPECT_EQ(VESKDisconnect(handle), 1);
    connected = false;
    EXPECT_EQ(handle->cardHandle, 0);
}

TEST_F(CardCommandsTest, ConnectionKeepsTheDefaultKeychainUntilTheDisconnect)
{
    connect();
    // The keychain reference lives as long as the connection: set by a successful connect and null
    // again after the disconnect.
    EXPECT_NE(handle->keychain, nullptr);
    EXPECT_EQ(VESKDisconnect(handle), 1);
    connected = false;
    EXPECT_EQ(handle->keychain, nullptr);
}

}  // namespace
