// The card's command handling, in-process: scripts of commands and the answers the module relies on.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ApduLog.h"
#include "CardConfig.h"
#include "VirtualCard.h"

namespace cardsim {
namespace {

using Overrides = std::vector<std::pair<std::string, std::string>>;

// The overrides are set after the default file is read, in list order. A list is used because a
// key may come twice: the fault tests pass several "fault" entries and depend on their sequence.
Settings defaultSettings(const Overrides& overrides = {})
{
    Settings settings(CARDSIM_FIXTURES_DIR);
    settings.readFile(CARDSIM_DEFAULT_CONFIG);
    for (const auto& [key, value] : overrides)
        settings.set(key, value);
    return settings;
}

// Each call builds a card of its own, so counters, selection and verification do not carry over
// from one test or script to another.
VirtualCard makeCard(const Overrides& overrides = {})
{
    return VirtualCard(defaultSettings(overrides).card());
}

Bytes hex(const std::string& text)
{
    auto bytes = parseHex(text);
    // An ASSERT cannot be used in a function that returns a value, so bad text is recorded as a
    // failure and the test goes on with no bytes.
    EXPECT_TRUE(bytes) << text;
    return bytes.value_or(Bytes{});
}

// Binary mode keeps every byte of the DER and token files as stored. A file that cannot be opened
// reads as empty.
Bytes fixture(const std::string& name)
{
    std::ifstream in(std::string(CARDSIM_FIXTURES_DIR) + "/" + name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The status word is the last two bytes, high byte first: 90 00 gives 0x9000. A response too short
// to hold one gives 0, which no test expects.
unsigned statusOf(const Bytes& response)
{
    return response.size() < 2 ? 0 : response[response.size() - 2] << 8 | response.back();
}

Bytes dataOf(const Bytes& response)
{
    return response.size() < 2 ? Bytes{} : Bytes(response.begin(), response.end() - 2);
}

// The header 00 A4 04 0C, then Lc 0A for the ten identifier bytes, which must agree with
// kApplicationId.
constexpr const char* kSelectApp = "00 A4 04 0C 0A D3 92 F0 00 26 01 00 00 00 01";
constexpr const char* kSignaturePassword = "53 49 47 4E 32 33 34 35";  // the default, as bytes
constexpr const char* kAuthPin = "34 37 31 31";

// One step of a script: a command (or "power-off", "power-on", "reset", "restart") and its answer.
struct Step {
    std::string command;
    // Success is the default, so preparing steps can be written as the command alone.
    unsigned sw = 0x9000;
    std::string data = "*";  // expected data in hex; "*" = not checked
};

// The settings shape the card once, before the first step; the steps then share that card.
struct Script {
    std::string name;
    Overrides settings;
    std::vector<Step> steps;
};

// Plays all steps on one card, so each answer depends on the steps before it. The four event words
// are handled before the hex parser, which would reject them, and produce no answer to check.
void run(const Script& script)
{
    VirtualCard card = makeCard(script.settings);
    for (std::size_t i = 0; i < script.steps.size(); ++i) {
        const Step& step = script.steps[i];
        if (step.command == "power-off") {
            card.powerOff();
            continue;
        }
        if (step.command == "power-on") {
            card.powerOn();
            continue;
        }
        if (step.command == "reset") {
            card.reset();
            continue;
        }
        if (step.command == "restart") {
            card.restart();
            continue;
        }
        const Bytes command = hex(step.command);
        // Traced as the log writes it, so no password byte reaches the output.
        SCOPED_TRACE(script.name + ", step " + std::to_string(i + 1) + ": " + apduLogLine(command));
        const Bytes response = card.transmit(command);
        // Compares without stopping, so one wrong answer still lets the later steps run and
        // report.
        EXPECT_EQ(statusOf(response), step.sw) << std::hex << "got " << statusOf(response);
        if (step.data != "*") {
            // Both sides pass through toHex, so spacing and letter case in the script do not
            // matter and a failure prints readable bytes.
            EXPECT_EQ(toHex(dataOf(response)), toHex(hex(step.data)));
        }
    }
}

// Builds the VERIFY command for a secret given as hex text. Lc is the number of bytes, not of
// characters: "57 52 4F 4E 47" gives "00 20 00 80 05 57 52 4F 4E 47".
std::string verify(const std::string& secret)
{
    const std::size_t length = hex(secret).size();
    // Room for two hex digits and the terminating null.
    char lc[3];
    std::snprintf(lc, sizeof lc, "%02X", static_cast<unsigned>(length));
    return std::string("00 20 00 80 ") + lc + " " + secret;
}

const std::string kWrong = "57 52 4F 4E 47";  // "WRONG"

// The answers show the order of the checks: length first, then class, then instruction. An
// instruction known under one class is therefore unknown under the other, as with 2A under CLA 00
// and A4 under CLA 80. The closing SELECT shows that none of the refusals disturbs the card.
TEST(VirtualCard, MalformedAndUnknownCommands)
{
    run({"malformed",
         {},
         {
             {"00 A4", 0x6700},  // shorter than a header
             {"00 A4 04", 0x6700},
             {"00 A4 04 0C 05 D3 92", 0x6700},        // Lc longer than the data
             {"00 A4 02 0C 02 00 06 00 00", 0x6700},  // Lc shorter than the data
             {"00 B0 00 00 00 00 20", 0x6700},        // extended length
             {"10 A4 04 0C", 0x6E00},
             {"FF B0 00 00 01", 0x6E00},
             {"00 CA 00 00 00", 0x6D00},
             {"00 2A 00 80 01 00 00", 0x6D00},  // the signature instruction under CLA 00
             {"80 A4 04 0C", 0x6D00},
             {"80 B0 00 00 01", 0x6D00},
             {kSelectApp, 0x9000, ""},  // the card still works
         }});
}

// The order of the steps carries the test. Commands that need an application or a file come before
// the SELECT that provides it, and reads follow failed selections to show what is still current.
// The run of eight file selections has no VERIFY before it, because passwords guard reading and
// signing, not selecting.
TEST(VirtualCard, Selection)
{
    run({"select",
         {},
         {
             {"00 A4 02 0C 02 00 06", 0x6A82},  // no application selected after power on
             {"00 A4 04 0C 0A D3 92 F0 00 26 01 00 00 00 02", 0x6A82},
             {"00 A4 04 0C 05 D3 92 F0 00 26", 0x6A82},
             {kSelectApp, 0x9000, ""},
             {"00 B0 00 00 01", 0x6986},  // no file current yet
             {"00 A4 02 0C 02 00 06", 0x9000, ""},
             {"00 A4 02 0C 02 00 99", 0x6A82},
             {"00 B0 00 00 01", 0x9000, "5A"},  // a failed SELECT keeps the current file
             {"00 A4 02 0C 03 00 00 06", 0x6700},
             {"00 A4 02 00 02 00 06", 0x6A86},
             {"00 A4 08 0C 02 00 06", 0x6A86},
             {"00 A4 04 00 0A D3 92 F0 00 26 01 00 00 00 01", 0x6A86},
             {"00 A4 02 0C 02 00 01", 0x9000},
             {"00 A4 02 0C 02 00 02", 0x9000},
             {"00 A4 02 0C 02 00 0A", 0x9000},
             {"00 A4 02 0C 02 00 0B", 0x9000},
             {"00 A4 02 0C 02 00 1A", 0x9000},
             {"00 A4 02 0C 02 00 17", 0x9000},
             {"00 A4 02 0C 02 00 1B", 0x9000},
             {"00 A4 02 0C 02 00 18", 0x9000},
             {kSelectApp, 0x9000},
             {"00 B0 00 00 01", 0x6986},  // selecting the application again drops the file
         }});
}

// Every identifier gets a card that lacks just that file, with the application selected first.
// Without that SELECT the answer would be 6A82 in any case and would prove nothing about the file.
TEST(VirtualCard, AbsentFilesAnswerNotFound)
{
    for (const char* id : {"0006", "0001", "0002", "000A", "000B", "001A", "0017", "001B", "0018"}) {
        // The setting wants the identifier joined and the command wants it apart: "001B" becomes
        // "00 1B".
        const std::string spaced = std::string(id).insert(2, " ");
        run({std::string("absent ") + id,
             {{std::string("file.") + id, "absent"}},
             {{kSelectApp}, {"00 A4 02 0C 02 " + spaced, 0x6A82}}});
    }
}

// The token file has 160 bytes, so offset 9F (159) is the last valid one and returns a single byte
// although Le asks for 16. Offset A0 (160) is already outside and answers 6B00. Password and key
// files can be selected, yet reading them gives 6981 before their password is even looked at.
TEST(VirtualCard, ReadBinaryOffsetsAndLengths)
{
    run({"token information",
         {},
         {
             {kSelectApp},
             {"00 A4 02 0C 02 00 06"},
             {"00 B0 00 00 20", 0x9000,
              "5A 49 56 55 56 55 52 49 52 55 52 45 56 55 32 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20"},
             {"00 B0 00 9F 10", 0x9000, "30"},  // a short answer at the end
             {"00 B0 00 A0 01", 0x6B00},        // at the end
             {"00 B0 7F FF 01", 0x6B00},
             {"00 B0 00 00", 0x6700},           // no Le
             {"00 B0 00 00 01 00 01", 0x6700},  // data
             {"00 A4 02 0C 02 00 1B"},
             {"00 B0 00 00 01", 0x6981},  // a password file has no data
             {"00 A4 02 0C 02 00 1A"},
             {"00 B0 00 00 01", 0x6981},
         }});
    // Runs apart from the script because the whole file is compared with the fixture. Le 00 stands
    // for 256, which is more than the file holds, so one command returns all of it.
    VirtualCard card = makeCard();
    card.transmit(hex(kSelectApp));
    card.transmit(hex("00 A4 02 0C 02 00 06"));
    EXPECT_EQ(dataOf(card.transmit(hex("00 B0 00 00 00"))), fixture("tokeninfo.bin")) << "Le 00 asks for 256";
}

// Certificates come in chunks of up to 255 bytes at offsets 255 * i; every chunk and the end
// must come out right whatever the file's length.
TEST(VirtualCard, ChunkedCertificateReads)
{
    // The reads cover full chunks, exact remainders and requests beyond the end. In a file of 4100
    // bytes, offset 3900 with Le 255 leaves 200 bytes, and offset 4095 leaves 5.
    struct Case {
        std::string file;
        std::vector<std::pair<unsigned, unsigned>> reads;  // offset, Le
    } cases[] = {
        {"der-255.bin", {{0, 255}}},
        {"der-256.bin", {{0, 255}, {255, 1}}},
        {"der-300.bin", {{0, 255}, {255, 45}}},
        {"der-4100.bin", {{0, 255}, {255, 255}, {3570, 255}, {3825, 75}, {3825, 255}, {3900, 255}, {4095, 255}}},
        {"sig-user.der", {{0, 255}, {255, 255}, {510, 255}, {765, 255}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes content = fixture(c.file);
        // Each fixture is put behind identifier 0001, so one sequence of commands serves them all.
        // That file belongs to the signature part, which is why the password is verified before it
        // is selected.
        VirtualCard card = makeCard({{"file.0001", c.file}});
        card.transmit(hex(kSelectApp));
        card.transmit(hex("00 A4 02 0C 02 00 1B"));
        // Stops the test here, because without verification each read below would fail with 6982
        // and hide the cause.
        ASSERT_EQ(statusOf(card.transmit(hex(verify(kSignaturePassword)))), 0x9000u);
        card.transmit(hex("00 A4 02 0C 02 00 01"));
        for (auto [offset, le] : c.reads) {
            SCOPED_TRACE("offset " + std::to_string(offset) + " Le " + std::to_string(le));
            // The offset is split into P1 and P2: 3825 is 0x0EF1, so P1 is 0E and P2 is F1. Le is
            // a single byte, and 0 would ask for 256, so the cases stay between 1 and 255.
            const Bytes response =
                card.transmit(Bytes{0x00, 0xB0, std::uint8_t(offset >> 8), std::uint8_t(offset), std::uint8_t(le)});
            // Worked out from the fixture's own length, so a chunk cut short at the end is
            // expected as such.
            const std::size_t expected = std::min<std::size_t>(le, content.size() - offset);
            EXPECT_EQ(statusOf(response), 0x9000u);
            EXPECT_EQ(dataOf(response), Bytes(content.begin() + offset, content.begin() + offset + expected));
        }
        // An offset equal to the length is the first one outside the file and must be refused, not
        // answered with empty data.
        const unsigned end = static_cast<unsigned>(content.size());
        EXPECT_EQ(statusOf(card.transmit(Bytes{0x00, 0xB0, std::uint8_t(end >> 8), std::uint8_t(end), 1})), 0x6B00u);
    }
}

// Verification belongs to the part and not to the selected file: one VERIFY on 001B opens both
// 0001 and 0002, and it survives the selections in between. File 000A stays locked until the
// password on 0018 is verified too.
TEST(VirtualCard, CertificatesNeedTheirPartsPassword)
{
    run({"signature part",
         {},
         {
             {kSelectApp},
             {"00 A4 02 0C 02 00 06"},
             {"00 B0 00 00 01", 0x9000},  // the token information is free
             {"00 A4 02 0C 02 00 01"},
             {"00 B0 00 00 01", 0x6982},
             {"00 A4 02 0C 02 00 02"},
             {"00 B0 00 00 01", 0x6982},
             {"00 A4 02 0C 02 00 1B"},
             {verify(kSignaturePassword)},
             {"00 A4 02 0C 02 00 01"},
             {"00 B0 00 00 02", 0x9000, "30 82"},
             {"00 A4 02 0C 02 00 02"},
             {"00 B0 00 00 01", 0x9000},
             {"00 A4 02 0C 02 00 0A"},
             {"00 B0 00 00 01", 0x6982},  // the other part is still locked
             {"00 A4 02 0C 02 00 18"},
             {verify(kAuthPin)},
             {"00 A4 02 0C 02 00 0B"},
             {"00 B0 00 00 01", 0x9000},
         }});
}

// Each script starts with fresh counters. By default the signature password has five tries and the
// authentication password three, hence the first answers 63C5 and 63C3. VERIFY without data serves
// as the probe, since it reports the counter without changing it.
TEST(VirtualCard, VerifyCountsDownBlocksAndRestores)
{
    const std::string selectSig = "00 A4 02 0C 02 00 1B";
    const Script scripts[] = {
        {"count down and block",
         {},
         {{kSelectApp},
          {selectSig},
          {"00 20 00 80", 0x63C5},
          {verify(kWrong), 0x63C4},
          {verify(kWrong), 0x63C3},
          {"00 20 00 80", 0x63C3},
          {verify(kWrong), 0x63C2},
          {verify(kWrong), 0x63C1},
          {verify(kWrong), 0x63C0},
          {verify(kSignaturePassword), 0x63C0},
          {"00 20 00 80", 0x63C0},
          {"restart"},
          {kSelectApp},
          {selectSig},
          {"00 20 00 80", 0x63C5}}},
        {"match restores the counter",
         {{"sig.tries", "2"}},
         {{kSelectApp},
          {selectSig},
          {verify(kWrong), 0x63C1},
          {verify(kSignaturePassword), 0x9000},
          {"00 20 00 80", 0x9000},
          {verify(kWrong), 0x63C4},
          {"00 20 00 80", 0x63C4}}},
        {"compared as stored",
         {},
         {{kSelectApp},
          {selectSig},
          {verify("73 69 67 6E 32 33 34 35"), 0x63C4},  // lower case
          {verify("53 49 47 4E 32 33 34"), 0x63C3},
          {verify("53 49 47 4E 32 33 34 35 00"), 0x63C2}}},
        {"blocked word 69 84",
         {{"blocked-sw", "6984"}, {"sig.tries", "1"}},
         {{kSelectApp},
          {selectSig},
          {"00 20 00 80", 0x63C1},
          {verify(kWrong), 0x63C0},
          {"00 20 00 80", 0x6984},
          {verify(kSignaturePassword), 0x6984}}},
        {"63 00 mode",
         {{"sw-6300", "yes"}, {"sig.tries", "2"}},
         {{kSelectApp},
          {selectSig},
          {"00 20 00 80", 0x6300},
          {verify(kWrong), 0x6300},
          {verify(kWrong), 0x63C0},
          {"00 20 00 80", 0x63C0}}},
        {"starts blocked",
         {{"sig.blocked", "yes"}},
         {{kSelectApp}, {selectSig}, {"00 20 00 80", 0x63C0}, {verify(kSignaturePassword), 0x63C0}}},
        {"zero tries is blocked",
         {{"sig.tries", "0"}, {"blocked-sw", "6984"}},
         {{kSelectApp}, {selectSig}, {"00 20 00 80", 0x6984}}},
        {"parts count apart",
         {},
         {{kSelectApp},
          {"00 A4 02 0C 02 00 18"},
          {"00 20 00 80", 0x63C3},
          {verify(kWrong), 0x63C2},
          {verify(kSignaturePassword), 0x63C1},
          {selectSig},
          {"00 20 00 80", 0x63C5},
          {"00 A4 02 0C 02 00 18"},
          {verify(kAuthPin), 0x9000},
          {"00 20 00 80", 0x9000}}},
        {"mismatch ends the verification",
         {},
         {{kSelectApp},
          {selectSig},
          {verify(kSignaturePassword)},
          {verify(kWrong), 0x63C4},
          {"00 A4 02 0C 02 00 01"},
          {"00 B0 00 00 01", 0x6982}}},
        {"needs a password file",
         {},
         {{kSelectApp},
          {"00 20 00 80", 0x6986},
          {"00 A4 02 0C 02 00 01"},
          {verify(kSignaturePassword), 0x6986},
          {selectSig},
          {"00 20 00 81", 0x6A86},
          {"00 20 01 80", 0x6A86}}},
    };
    // The scripts are independent, and each one's name is part of the trace, so a failure points
    // to its script and step.
    for (const Script& script : scripts)
        run(script);
}

// The mismatch before the match matters: the counter drops to 4 and the match lifts it to 5, so
// the final 63C5 is owed to the match and not to the event. The second script leaves the match
// out, and there 63C4 shows that a reset refills nothing.
TEST(VirtualCard, PowerAndResetEndTheSession)
{
    for (const char* event : {"power-off", "power-on", "reset"}) {
        // The event serves both as the script's name and as one of its steps.
        run({event,
             {},
             {{kSelectApp},
              {"00 A4 02 0C 02 00 1B"},
              {verify(kWrong), 0x63C4},
              {verify(kSignaturePassword)},
              {event},
              {"00 A4 02 0C 02 00 01", 0x6A82},  // no application current
              {kSelectApp},
              {"00 A4 02 0C 02 00 01"},
              {"00 B0 00 00 01", 0x6982},  // not verified
              {"00 A4 02 0C 02 00 1B"},
              {"00 20 00 80", 0x63C5}}});  // counter as the match left it
    }
    run({"counters survive a reset",
         {},
         {{kSelectApp},
          {"00 A4 02 0C 02 00 1B"},
          {verify(kWrong), 0x63C4},
          {"reset"},
          {kSelectApp},
          {"00 A4 02 0C 02 00 1B"},
          {"00 20 00 80", 0x63C4}}});
}

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// Checks a signature independently of RsaKey. The private key file can be used because it holds
// the public part as well. Padding is set and no digest is, as in RsaKey::sign, so the data is
// compared as given.
bool verifiesWith(const std::string& keyFile, const Bytes& signature, const Bytes& data)
{
    std::FILE* file = std::fopen((std::string(CARDSIM_FIXTURES_DIR) + "/" + keyFile).c_str(), "r");
    std::unique_ptr<EVP_PKEY, KeyDeleter> key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
    std::fclose(file);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                    EVP_PKEY_CTX_free);
    // OpenSSL returns 0 for a wrong signature and may return a negative value for an error, so
    // only 1 counts as verified.
    return EVP_PKEY_verify_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1
           && EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), data.data(), data.size()) == 1;
}

// Walks each part through the three states in order: no key file current, key current but not
// verified, then verified. VERIFY works on the current file, so the password file has to be
// selected in between and the key file selected again before signing.
TEST(VirtualCard, SignsWithThePartsKeyOnlyWhenVerified)
{
    // A SHA-256 DigestInfo: 19 bytes of header and a 32-byte digest. That makes 51 bytes, the 33
    // in the command's Lc.
    const Bytes digestInfo =
        hex("30 31 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20 "
            "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F");
    Bytes command = hex("80 2A 00 80 33");
    command.insert(command.end(), digestInfo.begin(), digestInfo.end());
    // Le 00 asks for up to 256 bytes, enough for a 2048-bit signature.
    command.push_back(0x00);

    // File identifiers are kept as spaced hex so that they can be appended to the SELECT command
    // as they are.
    struct Case {
        std::string keyFile, passwordFile, secret, keyFixture;
    } cases[] = {{"00 1A", "00 1B", kSignaturePassword, "sig-user.key.pem"},
                 {"00 17", "00 18", kAuthPin, "auth-user.key.pem"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyFile);
        VirtualCard card = makeCard();
        card.transmit(hex(kSelectApp));
        EXPECT_EQ(statusOf(card.transmit(command)), 0x6986u) << "no key file current";
        card.transmit(hex("00 A4 02 0C 02 " + c.keyFile));
        EXPECT_EQ(statusOf(card.transmit(command)), 0x6982u) << "not verified";
        card.transmit(hex("00 A4 02 0C 02 " + c.passwordFile));
        ASSERT_EQ(statusOf(card.transmit(hex(verify(c.secret)))), 0x9000u);
        card.transmit(hex("00 A4 02 0C 02 " + c.keyFile));
        const Bytes response = card.transmit(command);
        ASSERT_EQ(statusOf(response), 0x9000u);
        // 256 bytes is the modulus length of a 2048-bit key; the signature has that length
        // whatever the size of the data.
        ASSERT_EQ(dataOf(response).size(), 256u);
        EXPECT_TRUE(verifiesWith(c.keyFixture, dataOf(response), digestInfo));
        // The other part's key must reject the signature, which shows that the key was chosen by
        // the selected file.
        EXPECT_FALSE(verifiesWith(c.keyFixture == "sig-user.key.pem" ? "auth-user.key.pem" : "sig-user.key.pem",
                                  dataOf(response), digestInfo));
    }

    // With a 256-byte modulus and 11 bytes of padding, 245 bytes (F5) is the longest input and 246
    // (F6) the first to fail.
    Bytes tooLong = hex("80 2A 00 80 F6");
    // Keeps the five header bytes and fills the rest with 0x11, so the data is as long as Lc says.
    tooLong.resize(5 + 246, 0x11);
    tooLong.push_back(0x00);
    Bytes longest = hex("80 2A 00 80 F5");
    longest.resize(5 + 245, 0x11);
    // The password is verified first so that the refusals come from the form of the command. The
    // last step selects a certificate, where signing answers 6986 although the signature part is
    // still verified.
    run({"signature command forms",
         {},
         {{kSelectApp},
          {"00 A4 02 0C 02 00 1B"},
          {verify(kSignaturePassword)},
          {"00 A4 02 0C 02 00 1A"},
          {toHex(tooLong), 0x6A80},
          {toHex(longest), 0x9000},    // without Le
          {"80 2A 00 80 00", 0x6700},  // no data
          {"80 2A 00 80", 0x6700},
          {"80 2A 00 81 01 00 00", 0x6A86},
          {"80 2A 9E 9A 01 00 00", 0x6A86},
          {"00 A4 02 0C 02 00 01"},
          {"80 2A 00 80 01 00 00", 0x6986}}});
}

// In the wildcard script the application SELECT has P1 04, so it does not match and is not
// counted, and the second file SELECT fires. In the VERIFY script 63C5 afterwards shows that the
// wrong password cost no try. In the script with three rules, the second command would fire both
// the second and the third; the earlier one answers 6F00. The third command is the first rule's
// second match and gives 6A81.
TEST(VirtualCard, FaultsAnswerInsteadOfTheCommand)
{
    const Script scripts[] = {
        {"Nth command", {{"fault", "#2 -> 6F 00"}}, {{kSelectApp, 0x9000}, {kSelectApp, 0x6F00}, {kSelectApp, 0x9000}}},
        {"pattern, every match",
         {{"fault", "00 B0 * -> 6B 00"}},
         {{kSelectApp}, {"00 A4 02 0C 02 00 06"}, {"00 B0 00 00 01", 0x6B00}, {"00 B0 00 01 01", 0x6B00}}},
        {"exact pattern",
         {{"fault", "00 A4 02 0C 02 00 06 -> 6A 82"}},
         {{kSelectApp}, {"00 A4 02 0C 02 00 06", 0x6A82}, {"00 A4 02 0C 02 00 01", 0x9000}}},
        {"wildcard byte and Nth match",
         {{"fault", "00 A4 02 0C 02 00 ?? #2 -> 6A 82"}},
         {{kSelectApp},
          {"00 A4 02 0C 02 00 06", 0x9000},
          {kSelectApp},
          {"00 A4 02 0C 02 00 01", 0x6A82},
          {"00 A4 02 0C 02 00 01", 0x9000}}},
        {"a faulted VERIFY is not run",
         {{"fault", "00 20 00 80 * #1 -> 65 81"}},
         {{kSelectApp}, {"00 A4 02 0C 02 00 1B"}, {verify(kWrong), 0x6581}, {"00 20 00 80", 0x63C5}}},
        {"first rule that fires wins, each counts its own",
         {{"fault", "00 A4 * #2 -> 6A 81"}, {"fault", "#2 -> 6F 00"}, {"fault", "00 A4 * -> 6A 82"}},
         {{"00 B0 00 00 01", 0x6986}, {kSelectApp, 0x6F00}, {kSelectApp, 0x6A81}, {kSelectApp, 0x6A82}}},
        {"malformed commands count and match",
         {{"fault", "#1 -> 6F 01"}, {"fault", "00 B0 -> 6F 02"}},
         {{"00 A4", 0x6F01}, {"00 B0", 0x6F02}, {"00 B1", 0x6700}}},
        {"restart counts from the start again",
         {{"fault", "#1 -> 6F 00"}},
         {{kSelectApp, 0x6F00}, {kSelectApp, 0x9000}, {"restart"}, {kSelectApp, 0x6F00}}},
    };
    // Fault counts are part of a card, so each script's "#N" starts from its own first command.
    for (const Script& script : scripts)
        run(script);
}

// Each override is checked through the card's answers, not through the settings object, so the way
// from the text to the stored bytes is covered too.
TEST(VirtualCard, SettingsShapeTheCard)
{
    VirtualCard card = makeCard({{"atr", "3B 80 81 01 00"},
                                 {"token.label", "OTHER"},
                                 {"token.flags", "0x80000001"},
                                 {"token.firmwareVersion", "9.10"},
                                 {"file.0002", "hex:30 03 02 01 07"}});
    EXPECT_EQ(toHex(card.atr()), "3B 80 81 01 00");
    card.transmit(hex(kSelectApp));
    card.transmit(hex("00 A4 02 0C 02 00 06"));
    // A0 is 160, so the whole token file arrives in one answer.
    Bytes info = dataOf(card.transmit(hex("00 B0 00 00 A0")));
    // The ranges below reach up to byte 144, so a shorter answer must stop the test before they
    // are formed.
    ASSERT_EQ(info.size(), 160u);
    // Text fields are filled up with blanks: 5 letters and 27 blanks make the 32 bytes.
    EXPECT_EQ(std::string(info.begin(), info.begin() + 32), "OTHER" + std::string(27, ' '));
    EXPECT_EQ(toHex(Bytes(info.begin() + 96, info.begin() + 100)), "80 00 00 01");
    // Covers both version fields at once. The two numbers of a version take one byte each, so 9.10
    // is stored as 09 0A, with ten as a number and not as digits.
    EXPECT_EQ(toHex(Bytes(info.begin() + 140, info.begin() + 144)), "01 02 09 0A");
    Bytes rest = fixture("tokeninfo.bin");
    // Fields without an override, from offset 32 up to the flags at 96, must still equal the
    // fixture.
    EXPECT_EQ(Bytes(info.begin() + 32, info.begin() + 96), Bytes(rest.begin() + 32, rest.begin() + 96));
    // File 0002 is guarded by the signature password, even when its content comes from the
    // settings.
    card.transmit(hex("00 A4 02 0C 02 00 1B"));
    card.transmit(hex(verify(kSignaturePassword)));
    card.transmit(hex("00 A4 02 0C 02 00 02"));
    // Le FF asks for 255 bytes but the file has five, so the answer is those five followed by the
    // status word, which this comparison includes.
    EXPECT_EQ(toHex(card.transmit(hex("00 B0 00 00 FF"))), "30 03 02 01 07 90 00");
}

}  // namespace
}  // namespace cardsim
