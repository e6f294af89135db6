// The bench itself, through the real pcscd: the card as the module will see it, and the helpers
// that tests use to change the bench.
#include <PCSC/winscard.h>
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Bench.h"
#include "BenchState.h"

// Handed to each spawned program, which so inherits PCSCLITE_CSOCK_NAME and talks to the same
// daemon as this process.
extern char** environ;

namespace {

using Bytes = std::vector<std::uint8_t>;

using bench::kSignaturePassword;

// A missing fixture gives an empty result, which then shows as a failed comparison in the test
// that uses it.
Bytes readFixture(const std::string& name)
{
    std::ifstream in(bench::fixturePath(name), std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Blanks may stand between bytes but not inside one: "00 A4" gives the two bytes 0x00 and 0xA4.
// Text that is not hex makes stoi throw.
Bytes hex(const std::string& text)
{
    Bytes out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

struct Answer {
    Bytes data;
    // Stays 0 when the transmission itself failed. No test expects that value, so the comparison
    // after it fails too.
    unsigned sw = 0;
};

// One PC/SC connection to a reader.
class Connection {
public:
    // A failure is kept in rv_ instead of being reported, because some tests expect the connection
    // to be refused and check status(). Without a context the connection is not tried.
    explicit Connection(const std::string& reader, DWORD share = SCARD_SHARE_EXCLUSIVE)
    {
        rv_ = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_);
        if (rv_ == SCARD_S_SUCCESS)
            rv_ = SCardConnect(context_, reader.c_str(), share, SCARD_PROTOCOL_T1, &card_, &protocol_);
    }
    // Resets the card on the way out, so a verified password does not carry over to the next
    // connection. The card handle goes before the context it belongs to.
    ~Connection()
    {
        if (card_ != 0)
            SCardDisconnect(card_, SCARD_RESET_CARD);
        if (context_ != 0)
            SCardReleaseContext(context_);
    }
    LONG status() const { return rv_; }
    DWORD protocol() const { return protocol_; }

    Answer send(const Bytes& command)
    {
        // Room for 256 bytes of data and the two bytes of the status word.
        Bytes response(258);
        DWORD length = static_cast<DWORD>(response.size());
        LONG rv = SCardTransmit(card_, SCARD_PCI_T1, command.data(), static_cast<DWORD>(command.size()), nullptr,
                                response.data(), &length);
        // An answer shorter than two bytes has no status word to take apart, so it counts as a
        // failed transmission.
        if (rv != SCARD_S_SUCCESS || length < 2) {
            ADD_FAILURE() << "SCardTransmit: " << std::hex << rv;
            return {};
        }
        response.resize(length);
        // The last two bytes, high one first: 90 00 becomes 0x9000. They are then cut off, so data
        // holds only the content.
        const unsigned sw = response[length - 2] << 8 | response[length - 1];
        response.resize(length - 2);
        return {response, sw};
    }
    Answer send(const std::string& command) { return send(hex(command)); }

    unsigned selectApplication() { return send("00 A4 04 0C 0A D3 92 F0 00 26 01 00 00 00 01").sw; }
    // The id must be two bytes in hex, such as "00 1B", since the length 02 before it is fixed.
    unsigned selectFile(const std::string& id) { return send("00 A4 02 0C 02 " + id).sw; }
    // Sends the length and then the characters as they are: an eight-character password gives 00
    // 20 00 80 08 and eight bytes. The password's file must be selected first, as the tests do
    // with 00 1B.
    unsigned verify(const std::string& password)
    {
        Bytes command = hex("00 20 00 80");
        command.push_back(static_cast<std::uint8_t>(password.size()));
        command.insert(command.end(), password.begin(), password.end());
        return send(command).sw;
    }
    // Reads a whole file in 255-byte chunks, as the module reads certificates.
    Answer readAll()
    {
        Answer whole;
        for (unsigned offset = 0;; offset += 255) {
            // The offset is split over the two parameter bytes: the third chunk starts at 510 =
            // 0x01FE and asks with 01 FE.
            Answer chunk = send(Bytes{0x00, 0xB0, std::uint8_t(offset >> 8), std::uint8_t(offset), 0xFF});
            // A file whose length is a multiple of 255 ends with a full chunk, so the next read
            // starts at its end and gets 6B00. That is the end of the file and not an error; whole
            // keeps the 9000 of the chunk before. At offset 0 the same status is passed on.
            if (chunk.sw == 0x6B00 && offset != 0)
                break;
            whole.sw = chunk.sw;
            if (chunk.sw != 0x9000)
                break;
            whole.data.insert(whole.data.end(), chunk.data.begin(), chunk.data.end());
            // A chunk that is not full is the last one, which saves a read past the end.
            if (chunk.data.size() < 255)
                break;
        }
        return whole;
    }
    void reconnectWithReset()
    {
        DWORD protocol = 0;
        ASSERT_EQ(SCardReconnect(card_, SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T1, SCARD_RESET_CARD, &protocol),
                  SCARD_S_SUCCESS);
    }
    void disconnect(DWORD disposition)
    {
        ASSERT_EQ(SCardDisconnect(card_, disposition), SCARD_S_SUCCESS);
        // Tells the destructor that there is no card left to disconnect; the context is still
        // released there.
        card_ = 0;
    }

private:
    SCARDCONTEXT context_ = 0;
    SCARDHANDLE card_ = 0;
    DWORD protocol_ = 0;
    LONG rv_ = SCARD_S_SUCCESS;
};

// Asks the daemon without connecting to the card, so it also works while a connection holds the
// card exclusively. The result is a set of flags, to be tested with &.
DWORD readerState(const std::string& reader)
{
    SCARDCONTEXT context = 0;
    EXPECT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context), SCARD_S_SUCCESS);
    SCARD_READERSTATE state{};
    state.szReader = reader.c_str();
    // Claiming to know nothing makes the call report the present state at once, even with a
    // timeout of 0.
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    EXPECT_EQ(SCardGetStatusChange(context, 0, &state, 1), SCARD_S_SUCCESS);
    SCardReleaseContext(context);
    return state.dwEventState;
}

class BenchSmoke : public ::testing::Test {
protected:
    // Runs before each test, so a test may leave the bench with another card, daemon or name, and
    // the next one still starts with full retry counters and an empty log.
    void SetUp() override { bench::restoreDefault(); }
};

TEST_F(BenchSmoke, ConnectsExclusivelyWithT1AndSelectsTheApplication)
{
    Connection card(bench::readerName());
    ASSERT_EQ(card.status(), SCARD_S_SUCCESS);
    // Connection offers only T=1, so this confirms that the daemon reports it as the protocol in
    // use.
    EXPECT_EQ(card.protocol(), static_cast<DWORD>(SCARD_PROTOCOL_T1));
    EXPECT_EQ(card.selectApplication(), 0x9000u);
}

TEST_F(BenchSmoke, ReadsTheTokenLabelFromTheTokenInformationFile)
{
    Connection card(bench::readerName());
    ASSERT_EQ(card.selectApplication(), 0x9000u);
    ASSERT_EQ(card.selectFile("00 06"), 0x9000u);
    // Asks for 0x20 = 32 bytes, which is why the expected label includes the blanks that fill it
    // up.
    Answer label = card.send("00 B0 00 00 20");
    EXPECT_EQ(label.sw, 0x9000u);
    EXPECT_EQ(std::string(label.data.begin(), label.data.end()), "ZIVUVURIRUREVU2                 ");
    // Reads again from offset 0, now 0xA0 = 160 bytes, to compare the file with the fixture.
    Answer whole = card.send("00 B0 00 00 A0");
    EXPECT_EQ(whole.data, readFixture("tokeninfo.bin"));
}

TEST_F(BenchSmoke, WrongPasswordCountsDownAndBlocks)
{
    Connection card(bench::readerName());
    ASSERT_EQ(card.selectApplication(), 0x9000u);
    ASSERT_EQ(card.selectFile("00 1B"), 0x9000u);
    // A VERIFY without data tries no password and only asks for the counter. The last digit of
    // 63Cx is the number of tries left, here 5.
    EXPECT_EQ(card.send("00 20 00 80").sw, 0x63C5u);
    // Five wrong tries bring the counter from 5 to 0; the sixth finds the password blocked and
    // gets 63C0 again.
    const unsigned expected[] = {0x63C4, 0x63C3, 0x63C2, 0x63C1, 0x63C0, 0x63C0};
    for (unsigned sw : expected)
        EXPECT_EQ(card.verify("WRONG123"), sw);
    EXPECT_EQ(card.verify(kSignaturePassword), 0x63C0u) << "a blocked password stays blocked";
    EXPECT_EQ(card.send("00 20 00 80").sw, 0x63C0u);
}

TEST_F(BenchSmoke, RightPasswordVerifiesAndRestoresTheCounter)
{
    Connection card(bench::readerName());
    ASSERT_EQ(card.selectApplication(), 0x9000u);
    ASSERT_EQ(card.selectFile("00 1B"), 0x9000u);
    EXPECT_EQ(card.verify("WRONG123"), 0x63C4u);
    EXPECT_EQ(card.verify(kSignaturePassword), 0x9000u);
    // Once the password is verified, the same question is answered with 9000 instead of a count.
    EXPECT_EQ(card.send("00 20 00 80").sw, 0x9000u) << "already verified";
}

TEST_F(BenchSmoke, CertificateNeedsThePasswordThenReadsWhole)
{
    Connection card(bench::readerName());
    ASSERT_EQ(card.selectApplication(), 0x9000u);
    ASSERT_EQ(card.selectFile("00 01"), 0x9000u);
    // 6982 means that the security status is not satisfied: the file can be selected without the
    // password but not read.
    EXPECT_EQ(card.send("00 B0 00 00 FF").sw, 0x6982u);
    ASSERT_EQ(card.selectFile("00 1B"), 0x9000u);
    ASSERT_EQ(card.verify(kSignaturePassword), 0x9000u);
    // Selecting the password's file 00 1B replaced the earlier selection, so the certificate has
    // to be selected again before it is read.
    ASSERT_EQ(card.selectFile("00 01"), 0x9000u);
    Answer certificate = card.readAll();
    EXPECT_EQ(certificate.sw, 0x9000u);
    EXPECT_EQ(certificate.data, readFixture("sig-user.der"));
}

TEST_F(BenchSmoke, SignatureOverDigestInfoVerifiesAgainstTheUserCertificate)
{
    Connection card(bench::readerName());
    ASSERT_EQ(card.selectApplication(), 0x9000u);
    ASSERT_EQ(card.selectFile("00 1B"), 0x9000u);
    ASSERT_EQ(card.verify(kSignaturePassword), 0x9000u);
    ASSERT_EQ(card.selectFile("00 1A"), 0x9000u);

    const std::string text = "text to sign";
    // The fixed 19 bytes that come before a SHA-256 hash in a DigestInfo. The card receives this
    // whole structure, not the text or the bare hash.
    Bytes digestInfo = hex("30 31 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20");
    // Makes room first, so that SHA256 can write its 32 bytes straight behind the prefix: 19 + 32
    // = 51.
    digestInfo.resize(19 + SHA256_DIGEST_LENGTH);
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digestInfo.data() + 19);
    ASSERT_EQ(digestInfo.size(), 51u);
    // The final 33 is the length of the data in hex, 0x33 = 51, and must match the DigestInfo's
    // size. The 00 added after the data asks for up to 256 bytes in return.
    Bytes command = hex("80 2A 00 80 33");
    command.insert(command.end(), digestInfo.begin(), digestInfo.end());
    command.push_back(0x00);
    Answer signature = card.send(command);
    ASSERT_EQ(signature.sw, 0x9000u);
    // 256 bytes is the signature length of a 2048-bit RSA key.
    ASSERT_EQ(signature.data.size(), 256u);

    const Bytes der = readFixture("sig-user.der");
    // d2i_X509 moves the pointer it is given past what it has read, so it gets a copy of its own.
    const unsigned char* p = der.data();
    std::unique_ptr<X509, decltype(&X509_free)> x509(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
    ASSERT_TRUE(x509);
    // The key is borrowed from the certificate: it is not freed here, and x509 has to outlive its
    // use.
    EVP_PKEY* key = X509_get0_pubkey(x509.get());
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
    ASSERT_EQ(EVP_PKEY_verify_init(ctx.get()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
    // With no digest set on the context, the signature's content is compared with the DigestInfo
    // bytes themselves.
    EXPECT_EQ(
        EVP_PKEY_verify(ctx.get(), signature.data.data(), signature.data.size(), digestInfo.data(), digestInfo.size()),
        1);
    // The same as a SHA-256 signature of the text.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Here OpenSSL hashes the text and builds the DigestInfo on its own, so this also confirms the
    // prefix written out above.
    ASSERT_EQ(EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key), 1);
    EXPECT_EQ(EVP_DigestVerify(md.get(), signature.data.data(), signature.data.size(),
                               reinterpret_cast<const unsigned char*>(text.data()), text.size()),
              1);
}

TEST_F(BenchSmoke, ResetForgetsTheVerification)
{
    Connection card(bench::readerName());
    ASSERT_EQ(card.selectApplication(), 0x9000u);
    ASSERT_EQ(card.selectFile("00 1B"), 0x9000u);
    ASSERT_EQ(card.verify(kSignaturePassword), 0x9000u);
    // Ends the connection now and not at the end of the scope, so the second one can connect
    // exclusively.
    card.disconnect(SCARD_RESET_CARD);

    Connection again(bench::readerName());
    ASSERT_EQ(again.status(), SCARD_S_SUCCESS);
    // 6A82 means file not found: without the application selected, the card does not know the
    // file.
    EXPECT_EQ(again.selectFile("00 01"), 0x6A82u) << "the reset also ends the application's selection";
    ASSERT_EQ(again.selectApplication(), 0x9000u);
    ASSERT_EQ(again.selectFile("00 01"), 0x9000u);
    // One byte is enough to show that reading needs the password again.
    EXPECT_EQ(again.send("00 B0 00 00 01").sw, 0x6982u);
    ASSERT_EQ(again.selectFile("00 1B"), 0x9000u);
    // A count instead of 9000: the verification is gone, and all five tries are there.
    EXPECT_EQ(again.send("00 20 00 80").sw, 0x63C5u);
}

TEST_F(BenchSmoke, SecondReaderHasNoCard)
{
    EXPECT_TRUE(readerState(bench::secondReaderName()) & SCARD_STATE_EMPTY);
    EXPECT_TRUE(readerState(bench::readerName()) & SCARD_STATE_PRESENT);
}

TEST_F(BenchSmoke, SecondProcessAskingExclusivelyGetsSharingViolation)
{
    Connection card(bench::readerName());
    ASSERT_EQ(card.status(), SCARD_S_SUCCESS);
    // Runs the probe as a separate process and returns its exit code, or -1 if it could not be
    // started or was ended by a signal.
    auto probe = [] {
        const std::string reader = bench::readerName();
        char* argv[] = {const_cast<char*>(BENCH_EXCLUSIVE_PROBE), const_cast<char*>(reader.c_str()), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0)
            return -1;
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(probe(), 3) << "3: SCARD_E_SHARING_VIOLATION";
    // Leaves the card as it is, without a reset; releasing the connection is enough to let the
    // probe in.
    card.disconnect(SCARD_LEAVE_CARD);
    EXPECT_EQ(probe(), 0) << "free again once the first connection ends";
}

// The log holds every command byte for byte, except a VERIFY's data.
TEST_F(BenchSmoke, ApduLogShowsCommandsButNoPasswordBytes)
{
    {
        // The inner scope ends the connection before the log is read.
        Connection card(bench::readerName());
        ASSERT_EQ(card.selectApplication(), 0x9000u);
        ASSERT_EQ(card.selectFile("00 1B"), 0x9000u);
        ASSERT_EQ(card.send("00 20 00 80").sw, 0x63C5u);
        ASSERT_EQ(card.verify(kSignaturePassword), 0x9000u);
    }
    // The query without data is logged whole, while the real VERIFY stops after its length 08.
    // Connecting adds no line of its own.
    const std::vector<std::string> expected = {
        "00 A4 04 0C 0A D3 92 F0 00 26 01 00 00 00 01",
        "00 A4 02 0C 02 00 1B",
        "00 20 00 80",
        "00 20 00 80 08",
    };
    EXPECT_EQ(bench::apduLog(), expected);
    bench::clearApduLog();
    EXPECT_TRUE(bench::apduLog().empty());
}

TEST_F(BenchSmoke, RestartCardAppliesSettingsAndFaults)
{
    // Each setting differs visibly from the default card: a file that is gone, two tries instead
    // of five, another status once blocked, and one exact command that gets a fixed answer.
    bench::restartCard({{"file.0002", "absent"},
                        {"sig.tries", "2"},
                        {"blocked-sw", "6984"},
                        {"fault", "00 A4 02 0C 02 00 06 -> 6F 00"}});
    Connection card(bench::readerName());
    ASSERT_EQ(card.selectApplication(), 0x9000u);
    EXPECT_EQ(card.selectFile("00 02"), 0x6A82u);
    EXPECT_EQ(card.selectFile("00 06"), 0x6F00u);
    ASSERT_EQ(card.selectFile("00 1B"), 0x9000u);
    // One of two tries is used, which leaves 1; the next leaves 0. The third meets the blocked
    // password and gets the configured 6984, where the default card repeats 63C0.
    EXPECT_EQ(card.verify("WRONG123"), 0x63C1u);
    EXPECT_EQ(card.verify("WRONG123"), 0x63C0u);
    EXPECT_EQ(card.verify("WRONG123"), 0x6984u);
}

TEST_F(BenchSmoke, RestartCardWithABadSettingFailsWithTheReason)
{
    try {
        bench::restartCard({{"sig.tries", "99"}});
        FAIL() << "no error";
    } catch (const bench::BenchError& error) {
        // The message must name the setting that was refused, so a test author can find the
        // mistake from the output alone.
        EXPECT_NE(std::string(error.what()).find("sig.tries"), std::string::npos) << error.what();
    }
}

TEST_F(BenchSmoke, CardComesOutAndGoesBackInWithItsSettings)
{
    // The absent file marks this card: finding it still absent at the end shows that insertCard
    // used the last settings and not the default ones.
    bench::restartCard({{"file.0002", "absent"}});
    bench::removeCard();
    EXPECT_TRUE(readerState(bench::readerName()) & SCARD_STATE_EMPTY);
    // The temporary connection ends with this statement, so it holds nothing while the card is put
    // back.
    EXPECT_EQ(Connection(bench::readerName()).status(), SCARD_E_NO_SMARTCARD);
    bench::insertCard();
    Connection card(bench::readerName());
    ASSERT_EQ(card.status(), SCARD_S_SUCCESS);
    EXPECT_EQ(card.selectApplication(), 0x9000u);
    EXPECT_EQ(card.selectFile("00 02"), 0x6A82u);
}

// Turns the outcome of a start into text that a test can compare: the error's message, or
// "started". Exceptions other than BenchError pass through.
std::string startFailure(const std::function<void()>& start)
{
    try {
        start();
    } catch (const bench::BenchError& error) {
        return error.what();
    }
    return "started";
}

// Another pcscd (a stand-in named so: cat on an open pipe) does not keep the bench from running
// beside it; a taken card port does, and so does a daemon this bench did not start on its socket.
TEST_F(BenchSmoke, RunsBesideAnotherPcscdButNotOnWhatItNeeds)
{
    // Started through this link, cat runs under the name pcscd. A link left by an interrupted run
    // is removed first, as symlink fails on an existing path.
    const std::string link = bench::benchDir() + "/pcscd";
    std::remove(link.c_str());
    ASSERT_EQ(symlink("/bin/cat", link.c_str()), 0);
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    // The child must not keep the pipe's write end open, or cat would never see the end of its
    // input and the waitpid below would hang.
    posix_spawn_file_actions_addclose(&actions, input[1]);
    char* argv[] = {const_cast<char*>(link.c_str()), nullptr};
    pid_t other = 0;
    ASSERT_EQ(posix_spawn(&other, argv[0], &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    EXPECT_EQ(startFailure([] { bench::restartDaemon("Bench Test Reader"); }), "started");
    EXPECT_EQ(Connection("Bench Test Reader 00 00").status(), SCARD_S_SUCCESS);
    close(input[1]);  // cat ends
    waitpid(other, nullptr, 0);
    std::remove(link.c_str());

    // The second reader's port, listened on by another program (on loopback only).
    const int port = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(35964);
    // Failing to bind first proves that this is a port the running daemon holds. The same socket
    // gets it once the bench is stopped.
    ASSERT_EQ(bind(port, reinterpret_cast<sockaddr*>(&address), sizeof address), -1) << "the bench holds it";
    bench::stopDaemon();
    ASSERT_EQ(bind(port, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(port, 1), 0);
    EXPECT_THAT(startFailure([] { bench::restoreDefault(); }), testing::HasSubstr("the card port 35964 is taken"));
    close(port);

    const int stray = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un place{};
    place.sun_family = AF_UNIX;
    std::snprintf(place.sun_path, sizeof place.sun_path, "%s", bench::daemonSocket().c_str());
    // The socket file may still be there, and bind refuses a path that exists.
    unlink(place.sun_path);
    ASSERT_EQ(bind(stray, reinterpret_cast<sockaddr*>(&place), sizeof place), 0);
    ASSERT_EQ(listen(stray, 1), 0);
    EXPECT_THAT(startFailure([] { bench::restoreDefault(); }),
                testing::HasSubstr("a pcscd that this bench did not start serves " + bench::daemonSocket()));
    // Closing does not remove the socket file, so the start that follows also has to cope with a
    // leftover at its path.
    close(stray);

    bench::restoreDefault();
    EXPECT_EQ(Connection(bench::readerName()).status(), SCARD_S_SUCCESS);
}

TEST_F(BenchSmoke, DaemonStates)
{
    bench::restartDaemon("Bench Test Reader");
    EXPECT_EQ(bench::readerName(), "Bench Test Reader 00 00");
    EXPECT_EQ(bench::secondReaderName(), "Bench Test Reader 00 01");
    {
        Connection card("Bench Test Reader 00 00");
        ASSERT_EQ(card.status(), SCARD_S_SUCCESS);
        EXPECT_EQ(card.selectApplication(), 0x9000u);
    }

    bench::startDaemonWithoutReaders();
    SCARDCONTEXT context = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context), SCARD_S_SUCCESS);
    DWORD size = 0;
    // With no buffer given, the call asks only for the size of the list. The service itself runs,
    // as the context above shows; just the readers are missing.
    EXPECT_EQ(SCardListReaders(context, nullptr, nullptr, &size), SCARD_E_NO_READERS_AVAILABLE);
    SCardReleaseContext(context);

    bench::stopDaemon();
    // The same question that succeeded with a daemon without readers now fails at the context,
    // which tells the two states apart.
    EXPECT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context), SCARD_E_NO_SERVICE);

    bench::restoreDefault();
    EXPECT_EQ(bench::readerName(), "Virtual PCD 00 00");
    EXPECT_EQ(Connection(bench::readerName()).status(), SCARD_S_SUCCESS);
}

// An address of /proc/net/tcp or tcp6 ("0100007F:8C7B": the address's 32-bit words as the kernel
// holds them, in hex; the port in hex) as "127.0.0.1:35963" or "[::1]:35963".
std::string listenerText(const std::string& field)
{
    const auto colon = field.find(':');
    const std::string hexAddress = field.substr(0, colon);
    const unsigned long port = std::stoul(field.substr(colon + 1), nullptr, 16);
    char text[INET6_ADDRSTRLEN] = {};
    // Eight digits are one 32-bit word and so an IPv4 address. The number is stored without
    // swapping bytes: on a little-endian machine 0100007F lies in memory as 7F 00 00 01, which is
    // 127.0.0.1.
    if (hexAddress.size() == 8) {
        in_addr address{};
        address.s_addr = static_cast<std::uint32_t>(std::stoul(hexAddress, nullptr, 16));
        inet_ntop(AF_INET, &address, text, sizeof text);
        return std::string(text) + ":" + std::to_string(port);
    }
    in6_addr address{};
    // An IPv6 address has 32 digits, four words of eight, each turned into bytes in the same way.
    for (int word = 0; word < 4; ++word) {
        const auto value = static_cast<std::uint32_t>(std::stoul(hexAddress.substr(word * 8, 8), nullptr, 16));
        std::memcpy(address.s6_addr + word * 4, &value, 4);
    }
    inet_ntop(AF_INET6, &address, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(port);
}

// The TCP sockets that a process listens on: its socket inodes looked up in its network tables.
std::set<std::string> tcpListenersOf(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    std::set<std::string> inodes;
    for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
        std::error_code error;
        // A descriptor may be closed while the folder is being read. The error code keeps that
        // from throwing, and the empty target is then passed over.
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        // Cuts the number out of "socket:[12345]": 8 characters come before it and one after, so
        // 14 - 9 = 5 characters are taken from position 8.
        if (target.rfind("socket:[", 0) == 0)
            inodes.insert(target.substr(8, target.size() - 9));
    }
    std::set<std::string> listeners;
    // These tables list the sockets of the whole network namespace, not just this process's, so
    // each line is matched against the inodes found above.
    for (const char* table : {"/net/tcp", "/net/tcp6"}) {
        std::ifstream in(proc + table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            // Splitting at blanks makes the inode the tenth field; the rest of the line is
            // ignored.
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (state == "0A" && inodes.count(inode) != 0)  // 0A: listening
                listeners.insert(listenerText(local));
        }
    }
    return listeners;
}

// The card ports take connections from this machine only: nobody on the network can put a card
// into the bench.
TEST_F(BenchSmoke, CardPortsListenOnLoopbackOnly)
{
    // The daemon was started by the bench and may come from an earlier process, so its pid is
    // taken from the state file.
    const bench::BenchState state = bench::BenchState::load(bench::benchDir() + "/bench.state");
    ASSERT_TRUE(state.daemon);
    EXPECT_EQ(tcpListenersOf(state.daemon->pid), (std::set<std::string>{"127.0.0.1:35963", "127.0.0.1:35964"}));

    bench::restartDaemon("Bench Test Reader");  // every start of the daemon
    // The restart made a new process, so the state has to be loaded again to get its pid.
    const bench::BenchState restarted = bench::BenchState::load(bench::benchDir() + "/bench.state");
    ASSERT_TRUE(restarted.daemon);
    EXPECT_EQ(tcpListenersOf(restarted.daemon->pid), (std::set<std::string>{"127.0.0.1:35963", "127.0.0.1:35964"}));
}

}  // namespace
