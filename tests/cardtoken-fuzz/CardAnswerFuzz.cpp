// libFuzzer target: arbitrary card answers (status words, lengths, contents) through the command
// layer into the card API's read paths. The first input octet picks the path, the second its part
// and certificate type; the rest are the card's answers (CardAnswers.h). Any memory error, leak or
// undefined behaviour is a finding.
#include "CardAnswers.h"
#include "CheckedStorage.h"
#include "VESKCardFiles.h"
#include "VESKCardTrace.h"
#include "VESKHandle.h"
#include "VESKUtil.h"

#include <cstdlib>
#include <cstring>

namespace {

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// A connected handle, as VESKConnect leaves it, without the keychain step.
VESKHandle* connectedHandle()
{
    auto* handle = static_cast<VESKHandle*>(CheckedStorageAllocate(sizeof(VESKHandle)));
    require(handle != nullptr);
    handle->pcscContext = 1;
    handle->cardHandle = 1;
    return handle;
}

void readPath(VESKHandle* handle, uint8_t path, uint8_t argument)
{
    const uint32_t part = (argument & 1) != 0 ? VESK_PART_AUTHENTICATION : VESK_PART_SIGNATURE;
    const uint32_t certType = (argument & 2) != 0 ? VESK_CERT_CA : VESK_CERT_USER;
    switch (path % 8) {
    case 0: {
        CK_TOKEN_INFO info;
        VESKGetTokenInfo(handle, &info, sizeof info);
        break;
    }
    case 1: {
        uint8_t label[32];
        if (VESKActivateApp(handle) == 1)
            VESKActivateAppGetInfo(handle, label);
        break;
    }
    case 2:
        VESKGetLoginStatus(handle, part);
        break;
    case 3: {
        // A test password; only its length and the card's answer matter here.
        static const uint8_t kPassword[] = {'1', '2', '3', '4'};
        VESKLogin(handle, part, kPassword, sizeof kPassword);
        break;
    }
    case 4: {
        uint8_t* cert = nullptr;
        int32_t length = 0;
        if (VESKLoadCert(handle, part, certType, &cert, &length) == 1) {
            require(cert != nullptr && length > 0 && length <= 3900);
            VESKFreeCert(cert);
        }
        break;
    }
    case 5: {
        VESKCertificateProperties properties{};
        if (VESKGetCertificateProperties(handle, part, certType, &properties) == 1)
            VESKFreeCertificateProperties(&properties);
        break;
    }
    case 6: {
        uint8_t modulus[VESK_MODULUS_BUFFER_SIZE];
        VESKPublicKey key{0, 0, modulus};
        if (VESKGetPubKey(handle, part, certType, &key) == 1)
            require(key.modulusLen <= sizeof modulus);
        break;
    }
    case 7: {
        // SHA-1 DigestInfo of "abc".
        static const uint8_t kDigestInfo[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05,
                                              0x00, 0x04, 0x14, 0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba,
                                              0x3e, 0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
        uint8_t signature[256];
        VESKSign(handle, part, kDigestInfo, sizeof kDigestInfo, signature);
        break;
    }
    }
}

}  // namespace

// Tracing stays off: the card layer's settings reader is replaced by one that reads nothing, so
// that no run depends on, or writes to, the user's trace settings.
extern "C" void VESK_CRDLIB_GetEnv(TraceEnv*)
{
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    VESKHandle* handle = connectedHandle();
    cardAnswersBegin(data + 2, size - 2);
    readPath(handle, data[0], data[1]);
    require(CheckedStorageFree(handle));
    return 0;
}
