// The card commands of the signature application, each one exchange or a short fixed sequence
// through CardTransmit.
#include "VESKAPCommandIO.h"

#include "VESKCardFiles.h"
#include "VESKCardTrace.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace {

// CardTransmit is given no buffer size, so every exchange here passes a full 256-byte area, even
// when little or no data is expected.
constexpr size_t kResponseSize = 256;
constexpr uint32_t kMaxPassword = 255;

// Kind 27 never leaves this layer: a status word other than 90 00 becomes kind 1, detail kept.
uint64_t asSystemFailure(VESKErrorInfo* error)
{
    // The detail is passed back in unchanged, so a card answer such as 6A 82 stays readable after
    // the kind is replaced.
    setError(error, VESK_ERR_SYSTEM, error->detail);
    return VESK_ERR_SYSTEM;
}

// SELECT (00 A4 P1 0C Lc id) without an expected length; the response data, normally none, are
// dropped. P1 02: a file by its identifier, 04: the application by its name.
uint64_t select(SCARDHANDLE card, uint8_t p1, const uint8_t* id, uint32_t count, VESKErrorInfo* error)
{
    uint8_t scratch[kResponseSize];
    // Zero on input means that no Le is sent; on return the same variable holds the number of
    // bytes received, which is ignored here.
    uint32_t expected = 0;
    uint16_t word = 0;
    if (CardTransmit(card, 0x00, 0xA4, p1, 0x0C, count, id, &expected, scratch, &word, error) != 0) {
        CRD_TRACE_ERR("CardTransmit failed");
        return asSystemFailure(error);
    }
    return 0;
}

uint64_t selectApplication(SCARDHANDLE card, VESKErrorInfo* error)
{
    return select(card, 0x04, kVESKApplicationId, sizeof kVESKApplicationId, error);
}

// The label must have at least kVESKTokenLabelSize readable bytes, whatever the card actually
// returned, so callers clear their buffers before reading.
bool isTokenLabel(const uint8_t* label)
{
    return memcmp(label, kVESKTokenLabel, kVESKTokenLabelSize) == 0;
}

// Failure lines of the certificate and key selections.
struct FileChoice {
    const uint8_t* id;
    const char* failure;
};

// There is no refusal here: a part other than the signature counts as authentication, and a type
// other than user as CA. Callers have to check both values beforehand.
FileChoice certificateFile(uint32_t part, uint32_t certType)
{
    if (part == VESK_PART_SIGNATURE)
        return certType == VESK_CERT_USER ? FileChoice{kVESKFileSignUserCert, "CardSelectFile(sign user cert) failed"}
                                          : FileChoice{kVESKFileSignCaCert, "CardSelectFile(sign CA cert) failed"};
    return certType == VESK_CERT_USER ? FileChoice{kVESKFileAuthUserCert, "CardSelectFile(auth user cert) failed"}
                                      : FileChoice{kVESKFileAuthCaCert, "CardSelectFile(auth CA cert) failed"};
}

// Status words of a failed VERIFY.
uint64_t loginKind(uint64_t transmitResult, int64_t detail)
{
    // Only with this result is the detail a status word; after a failed exchange it is something
    // else and must not be matched against the codes below.
    if (transmitResult != VESK_ERR_CARD_STATUS)
        return VESK_ERR_SYSTEM;
    // The low digit of 63 Cx is the number of tries left: 63 C2 means a wrong password with two
    // tries remaining, while 63 C0 means none and counts as locked.
    if (detail == 0x6300 || (detail >= 0x63C1 && detail <= 0x63CF))
        return VESK_ERR_PIN_INCORRECT;
    if (detail == 0x63C0 || detail == 0x6984)
        return VESK_ERR_PIN_LOCKED;
    return VESK_ERR_SYSTEM;
}

}  // namespace

extern "C" {

uint64_t CardSelectFile(SCARDHANDLE card, const uint8_t* fileId, uint32_t count, VESKErrorInfo* error)
{
    CRD_TRACE_ENTER("CardSelectFile");
    const uint64_t result = select(card, 0x02, fileId, count, error);
    CRD_TRACE_EXIT("CardSelectFile", result);
    return result;
}

uint64_t CardReadBinary(SCARDHANDLE card, uint16_t offset, uint8_t* buffer, uint32_t length, VESKErrorInfo* error)
{
    CRD_TRACE_ENTER("CardReadBinary");
    uint64_t result = 0;
    uint8_t response[kResponseSize];
    // Goes in as the expected length and comes back as the number of bytes received.
    uint32_t received = length;
    uint16_t word = 0;
    // The offset travels in P1 and P2, high byte first: 0x0123 is sent as 01 23. ISO 7816-4 reads
    // the top bit of P1 as the mark of a short file identifier, so plain offsets end at 0x7FFF.
    if (CardTransmit(card, 0x00, 0xB0, static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset & 0xFF), 0,
                     nullptr, &received, response, &word, error)
        != 0) {
        CRD_TRACE_ERR("CardTransmit failed");
        result = asSystemFailure(error);
    } else {
        // The caller's buffer holds only length bytes while the response area holds 256, so the
        // smaller count limits the copy. With length 0 nothing is written and the buffer is not
        // touched.
        const uint32_t count = std::min(received, length);
        if (count > 0)
            memcpy(buffer, response, count);
    }
    CRD_TRACE_EXIT("CardReadBinary", result);
    return result;
}

uint64_t CardGetTokenInfo(SCARDHANDLE card, uint8_t* buffer, uint32_t length, VESKErrorInfo* error)
{
    CRD_TRACE_ENTER("CardGetTokenInfo");
    // READ BINARY names no file and works on the currently selected one, so the selection has to
    // come first. It also replaces whatever file the caller had selected.
    uint64_t result = CardSelectFile(card, kVESKFileTokenInfo, sizeof kVESKFileTokenInfo, error);
    if (result != 0) {
        CRD_TRACE_ERR("CardSelectFile failed");
    } else if ((result = CardReadBinary(card, 0, buffer, length, error)) != 0) {
        CRD_TRACE_ERR("CardReadBinary failed");
    }
    CRD_TRACE_EXIT("CardGetTokenInfo", result);
    return result;
}

uint64_t CardActivaApp(SCARDHANDLE card, VESKErrorInfo* error)
{
    CRD_TRACE_ENTER("CardActivaApp");
    uint64_t result = 0;
    // Cleared because a short answer fills only part of it; the comparison would otherwise read
    // indeterminate bytes.
    uint8_t label[kVESKTokenLabelSize] = {};
    // A failed or different label is no error yet, it only leads to the SELECT. The failed attempt
    // may leave its error in the record even when the command then succeeds, so the record counts
    // only with a nonzero result.
    if (CardGetTokenInfo(card, label, sizeof label, error) == 0 && isTokenLabel(label)) {
        CRD_TRACE_WARN("application is already activated.");
    } else if ((result = selectApplication(card, error)) != 0) {
        // the record holds kind 1 with the detail
    } else {
        // Removes what the first attempt read, so that a short second answer cannot be completed
        // by old bytes.
        memset(label, 0, sizeof label);
        if (CardGetTokenInfo(card, label, sizeof label, error) != 0) {
            CRD_TRACE_ERR("CardGetTokenInfo failed");
            result = VESK_ERR_SYSTEM;
        } else if (!isTokenLabel(label)) {
            CRD_TRACE_ERR("unknown card");
            setError(error, VESK_ERR_UNKNOWN_CARD, 0);
            result = VESK_ERR_UNKNOWN_CARD;
        }
    }
    CRD_TRACE_EXIT("CardActivaApp", result);
    return result;
}

uint64_t CardActivaAppGetInfo(SCARDHANDLE card, uint8_t* label, VESKErrorInfo* error)
{
    CRD_TRACE_ENTER("CardActivaAppGetInfo");
    // Unlike CardActivaApp, this selects the application without looking at the label first, and
    // it does not compare the label it hands out; judging it is left to the caller.
    uint64_t result = selectApplication(card, error);
    if (result == 0 && label != nullptr) {
        // Read into a local area first, so the caller's label stays unchanged when the selection
        // or the read fails.
        uint8_t read[kVESKTokenLabelSize] = {};
        if (CardGetTokenInfo(card, read, sizeof read, error) != 0) {
            CRD_TRACE_ERR("CardGetTokenInfo failed");
            result = VESK_ERR_SYSTEM;
        } else {
            CRD_TRACE_HEX(read, sizeof read);
            memcpy(label, read, sizeof read);
        }
    }
    CRD_TRACE_EXIT("CardActivaAppGetInfo", result);
    return result;
}

uint64_t CardLogin(SCARDHANDLE card, uint32_t part, const uint8_t* password, uint32_t count, VESKErrorInfo* error)
{
    CRD_TRACE_ENTER("CardLogin");
    const bool signature = part == VESK_PART_SIGNATURE;
    // The VERIFY below carries no file identifier, so this selection is what decides which
    // password is checked.
    uint64_t result = CardSelectFile(card, signature ? kVESKFileSignPassword : kVESKFileAuthPin, 2, error);
    if (result != 0) {
        CRD_TRACE_ERR("CardSelectFile failed");
    } else {
        // Our own copy: the caller's bytes stay as they are. A count above 255 is refused by
        // CardTransmit, so only what fits is copied.
        uint8_t sent[kMaxPassword];
        // The full count still goes to CardTransmit: with 300, 255 bytes are copied but 300 is
        // passed and refused, rather than a shortened password being tried and costing an attempt.
        const uint32_t copied = password != nullptr ? std::min(count, kMaxPassword) : 0;
        for (uint32_t i = 0; i < copied; ++i) {
            const uint8_t b = password[i];
            // Only ASCII a to z change, independent of locale: "aB3" is sent as "AB3" for the
            // signature and as "aB3" for authentication.
            sent[i] = signature && b >= 'a' && b <= 'z' ? static_cast<uint8_t>(b - 'a' + 'A') : b;
        }
        uint8_t response[kResponseSize];
        uint32_t expected = 0;
        uint16_t word = 0;
        const uint64_t transmitted =
            CardTransmit(card, 0x00, 0x20, 0x00, 0x80, count, password != nullptr ? sent : nullptr, &expected, response,
                         &word, error);
        // Wiped before the result is examined, so both outcomes are covered. A plain memset on a
        // buffer that is not read again could be dropped by the optimizer.
        explicit_bzero(sent, sizeof sent);
        if (transmitted != 0) {
            CRD_TRACE_ERR("CardTransmit failed");
            // The kind is derived while the detail still holds the transport's value, and that
            // detail is then stored again. After 63 C2 the record has VESK_ERR_PIN_INCORRECT with
            // 0x63C2, from which the remaining tries can be read.
            result = loginKind(transmitted, error->detail);
            setError(error, result, error->detail);
        }
    }
    CRD_TRACE_EXIT("CardLogin", result);
    return result;
}

uint64_t CardFindCert(SCARDHANDLE card, uint32_t part, uint32_t certType, VESKErrorInfo* error)
{
    CRD_TRACE_ENTER("CardFindCert");
    const FileChoice file = certificateFile(part, certType);
    // The file identifiers are two bytes long; FileChoice carries only a pointer, so the length is
    // given here.
    const uint64_t result = CardSelectFile(card, file.id, 2, error);
    if (result != 0)
        CRD_TRACE_ERR(file.failure);
    CRD_TRACE_EXIT("CardFindCert", result);
    return result;
}

uint64_t CardFindKey(SCARDHANDLE card, uint32_t part, VESKErrorInfo* error)
{
    CRD_TRACE_ENTER("CardFindKey");
    const bool signature = part == VESK_PART_SIGNATURE;
    // Only selects the file, which stays current for the command that follows; any other selection
    // in between would replace it.
    const uint64_t result = CardSelectFile(card, signature ? kVESKFileSignKey : kVESKFileAuthKey, 2, error);
    if (result != 0)
        CRD_TRACE_ERR(signature ? "CardSelectFile(sign user key) failed" : "CardSelectFile(auth user key) failed");
    CRD_TRACE_EXIT("CardFindKey", result);
    return result;
}

// The probe changes the card's state: it leaves the part's user certificate file selected. A
// caller that needs another file must select it after the probe, as VESKFindCert does.
uint64_t CardGetLoginStatus(SCARDHANDLE card, uint32_t part, VESKErrorInfo* error)
{
    CRD_TRACE_ENTER("CardGetLoginStatus");
    uint64_t result = CardFindCert(card, part, VESK_CERT_USER, error);
    if (result != 0) {
        CRD_TRACE_ERR("CardFindCert failed");
    } else {
        // The card lets the user certificate be read only after the part's password was verified.
        uint8_t scratch = 0;
        // One byte is enough, since only the card's permission matters and the content is
        // discarded. Any read failure, not just a missing login, gives a nonzero result.
        if ((result = CardReadBinary(card, 0, &scratch, 1, error)) != 0)
            CRD_TRACE_ERR("CardReadBinary failed");
    }
    CRD_TRACE_EXIT("CardGetLoginStatus", result);
    return result;
}

}  // extern "C"
