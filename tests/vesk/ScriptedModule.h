// A card token module whose answers a test scripts: a PKCS#11 function list with the entry points
// the card session calls, built as a library named Solvane.so. Tests link it, so the bridge's
// dlopen by bare name finds it already loaded, as the application finds the real module. Every
// call is recorded with its thread; digests are real SHA-256.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace scripted {

using Bytes = std::vector<uint8_t>;

inline constexpr CK_OBJECT_HANDLE kFirstCertificateHandle = 0x11;
inline constexpr CK_OBJECT_HANDLE kPrivateKeyHandle = 0x21;
inline constexpr CK_OBJECT_HANDLE kPublicKeyHandle = 0x31;
inline constexpr CK_SESSION_HANDLE kSessionHandle = 0x41;

struct CertificateObject {
    std::string label;  // as the module reports it: with its terminating NUL
    Bytes value;
};

struct Script {
    CK_ULONG slotCount = 1;
    std::string pin;                              // C_Login answers CKR_PIN_INCORRECT for another one
    std::vector<CertificateObject> certificates;  // handed out in this order
    bool hasPrivateKey = true;
    Bytes exponent{0x01, 0x00, 0x01};
    Bytes modulus = Bytes(256, 0xA5);
    CK_ULONG signatureLength = 256;
    bool fillsFunctionList = true;  // false: C_GetFunctionList leaves the caller's pointer as it was
    // Function name -> (1-based number of its call within the operation -> CK_RV it answers).
    std::map<std::string, std::map<int, CK_RV>> failures;
    // Runs as C_Sign is entered, outside the module's lock: holds the call on a latch, or throws.
    std::function<void()> beforeSign;
};

struct Call {
    std::string name;  // the entry point, e.g. "C_Sign"
    std::thread::id thread;
    // The handle or number it was given: the slot list's count, the session flags, the user type,
    // the key of C_SignInit and C_VerifyInit, the object of C_GetAttributeValue and C_DestroyObject,
    // the room of C_FindObjects.
    CK_ULONG number = 0;
    // The template's attribute types (searches, attribute reads, object creation).
    std::vector<CK_ATTRIBUTE_TYPE> types;
    // The bytes it was given: C_DigestUpdate {part}; C_Sign {data}; C_Verify {data, signature};
    // C_CreateObject {each template value}. C_Login's PIN is never kept.
    std::vector<Bytes> inputs;
    // An output buffer was given (slot list, C_Sign, C_DigestFinal, values), or initialisation
    // arguments (C_Initialize, C_Finalize).
    bool withBuffer = false;
    const void* address = nullptr;  // where C_Login read the PIN from (the address only)
};

// Replaces the script and clears the record; the next C_Initialize starts a fresh operation.
void reset(Script script);
std::vector<Call> calls();
std::vector<std::string> callNames();
// C_Login got the scripted PIN (compared without showing it).
bool loginPinMatched();

}  // namespace scripted
