// The error record of the card library handle and the one table of error kinds of the card
// library. Command-layer operations return 0 or the kind they set; card API operations return 1 or
// 0 and leave the kind in the handle's record.
#pragma once

#include <cstdint>

struct VESKErrorInfo {
    uint64_t kind;   // a VESKErrorKind; 0 = no error
    int64_t detail;  // PC/SC or platform status (signed 32-bit value widened), card status word, or 0
};

// Error kinds. Detail and the trace text where each is set are given per kind.
enum VESKErrorKind : uint64_t {
    VESK_ERR_NONE = 0,              // no error; detail 0
    VESK_ERR_SYSTEM = 1,            // PC/SC, card exchange or platform call failed, or a status word
                                    // other than 90 00 left the command layer; detail: the status
    VESK_ERR_UNKNOWN_CARD = 3,      // token label differs after selecting the application ("unknown card")
    VESK_ERR_NOT_LOGGED_IN = 5,     // the part's password is not verified ("The card is not logged in")
    VESK_ERR_NO_MEMORY = 6,         // allocation failed ("no memory")
    VESK_ERR_BAD_CERT_TYPE = 10,    // certificate type neither 1 nor 2 ("bad cert type")
    VESK_ERR_BAD_PUBLIC_KEY = 11,   // public key argument missing or unusable ("bad parameter(vesk_pub)")
    VESK_ERR_BAD_CERT_ARG = 12,     // certificate properties argument missing ("bad parameter(cert)")
    VESK_ERR_BAD_MECHANISM = 15,    // digest or verification mechanism not supported
    VESK_ERR_NO_DIGEST = 16,        // no digest is running ("invalid digest handle")
    VESK_ERR_BAD_OUT = 18,          // output buffer missing ("bad parameter(out)")
    VESK_ERR_DECODE = 19,           // certificate or key data failed to decode; detail 0 or platform status
    VESK_ERR_PIN_INCORRECT = 20,    // password mismatch, tries remain; detail 63 00 or 63 C1-63 CF
    VESK_ERR_PIN_LOCKED = 21,       // password locked; detail 63 C0 or 69 84
    VESK_ERR_NO_SIGN_DATA = 22,     // data to sign missing ("bad parameter(in)")
    VESK_ERR_NO_DIGEST_DATA = 23,   // data to digest missing ("bad parameter(in)")
    VESK_ERR_NO_SIGNATURE = 24,     // signature to verify missing ("bad parameter(inSignature)")
    VESK_ERR_BAD_VERIFY_DATA = 25,  // data to verify missing or not 20, 32, 35 or 51 bytes
    VESK_ERR_CARD_STATUS = 27,      // status word other than 90 00; detail the status word. Never
                                    // leaves the command layer: callers turn it into 1, 20 or 21
    VESK_ERR_BAD_PARAMETER = 99,    // part number not 1 or 2, unusable certificate length, or an
                                    // operation that is not available
};

// The detail of a PC/SC status: its low 32 bits read as signed, widened to 64 bits (pcsc-lite's
// LONG is 64 bits here, so 0x8010000B would otherwise stay positive).
inline int64_t VESKStatusDetail(long status)
{
    return static_cast<int32_t>(static_cast<uint32_t>(status));
}
