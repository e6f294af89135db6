/*
 * Plays a PKCS#11 token in memory: entry points with the standard signatures share one
 * mutex-guarded State that holds the script, the record of calls and the open search or digest. A
 * typical entry point locks, builds a Call from its arguments and passes it to record(), which
 * stores it and returns the scripted code; on CKR_OK it goes on to the module's own checks and
 * outputs. Tests call reset() first, drive the functions through the table from C_GetFunctionList,
 * then read the record through calls(), callNames() and loginPinMatched().
 */
#include "ScriptedModule.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace scripted {
namespace {

// A function-local static is built on first use, so the lock is ready even for a call made while
// other globals are still being initialised. It is not recursive: code that holds it must not call
// anything that locks again.
std::mutex& mutex()
{
    static std::mutex m;
    return m;
}

// Everything here is read and written under mutex(). The mutex stays outside the struct so that
// reset() can replace the whole State while holding it.
struct State {
    Script script;
    std::vector<Call> calls;
    // Calls so far under each function name since the last reset(); record() uses the number to
    // pick the scripted failure.
    std::map<std::string, int> counts;
    bool pinMatched = false;
    bool searchActive = false;
    std::vector<CK_OBJECT_HANDLE> found;
    // Index in found of the first handle not yet handed out by C_FindObjects.
    size_t next = 0;
    bool digestActive = false;
    Bytes digestInput;
};

State& state()
{
    static State s;
    return s;
}

// Copies the caller's bytes, since its buffer may be gone by the time a test reads the record. A
// null pointer gives an empty vector whatever the length says.
Bytes bytesOf(const void* data, CK_ULONG length)
{
    if (data == nullptr)
        return {};
    const auto* p = static_cast<const uint8_t*>(data);
    return Bytes(p, p + length);
}

// Records the call and answers the scripted CK_RV for it (0 when none is scripted).
CK_RV record(Call call)
{
    State& s = state();
    call.thread = std::this_thread::get_id();
    // Incremented before the lookup, so the first call is number 1. With failures {"C_Sign": {2:
    // code}}, the first C_Sign gets CKR_OK, the second gets code and the third CKR_OK again. The
    // caller must already hold the mutex.
    const int n = ++s.counts[call.name];
    CK_RV rv = CKR_OK;
    if (auto it = s.script.failures.find(call.name); it != s.script.failures.end())
        if (auto failure = it->second.find(n); failure != it->second.end())
            rv = failure->second;
    s.calls.push_back(std::move(call));
    return rv;
}

// Each entry point ends by letting other threads run, as a real module waits for the card: calls
// of operations that were not kept apart would interleave.
struct YieldAfter {
    ~YieldAfter() { std::this_thread::yield(); }
};

Call named(const char* name, CK_ULONG number = 0)
{
    Call call;
    call.name = name;
    call.number = number;
    return call;
}

std::vector<CK_ATTRIBUTE_TYPE> typesOf(const CK_ATTRIBUTE* attributes, CK_ULONG count)
{
    std::vector<CK_ATTRIBUTE_TYPE> types;
    for (CK_ULONG i = 0; i < count; ++i)
        types.push_back(attributes[i].type);
    return types;
}

// Answers one attribute as the module does: a size query, a copy, or a short buffer.
CK_RV answer(CK_ATTRIBUTE& attribute, const Bytes& value)
{
    if (attribute.pValue == nullptr) {
        attribute.ulValueLen = value.size();
        return CKR_OK;
    }
    if (attribute.ulValueLen < value.size()) {
        // PKCS#11 marks a value that did not fit this way: a 900-byte certificate read into 700
        // bytes copies nothing and leaves this marker as the length.
        attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return CKR_BUFFER_TOO_SMALL;
    }
    std::copy(value.begin(), value.end(), static_cast<uint8_t*>(attribute.pValue));
    attribute.ulValueLen = value.size();
    return CKR_OK;
}

// The order of declaration matters: locals are destroyed in reverse, so the mutex is released
// before YieldAfter yields and a waiting thread can take it. The cast to void avoids an
// unused-variable warning in functions that never touch s.
#define LOCKED \
    YieldAfter yield; \
    std::lock_guard lock(mutex()); \
    State& s = state(); \
    (void)s

CK_RV Initialize(void* arguments)
{
    LOCKED;
    Call call = named("C_Initialize");
    call.withBuffer = arguments != nullptr;
    return record(std::move(call));
}

CK_RV Finalize(void* reserved)
{
    LOCKED;
    // Cleared before record(), so a scripted failure of C_Finalize still ends an open search or
    // digest.
    s.searchActive = false;
    s.digestActive = false;
    Call call = named("C_Finalize");
    call.withBuffer = reserved != nullptr;
    return record(std::move(call));
}

CK_RV GetSlotList(CK_BBOOL, CK_SLOT_ID_PTR list, CK_ULONG_PTR count)
{
    LOCKED;
    // The count is recorded as the caller passed it, before it is overwritten below with the
    // number of slots.
    Call call = named("C_GetSlotList", *count);
    call.withBuffer = list != nullptr;
    CK_RV rv = record(std::move(call));
    if (rv != CKR_OK)
        return rv;
    if (list != nullptr && *count == 0)
        return CKR_FUNCTION_FAILED;
    if (list != nullptr && s.script.slotCount > 0)
        list[0] = 0;
    *count = s.script.slotCount;
    return CKR_OK;
}

CK_RV GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR)
{
    LOCKED;
    return record(named("C_GetSlotInfo", slot));
}

CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR)
{
    LOCKED;
    return record(named("C_GetTokenInfo", slot));
}

CK_RV OpenSession(CK_SLOT_ID, CK_FLAGS flags, void* application, CK_NOTIFY notify, CK_SESSION_HANDLE_PTR session)
{
    LOCKED;
    CK_RV rv = record(named("C_OpenSession", flags));
    // Accepts only a session opened without application data or a notify callback; the session
    // handle is written only on success.
    if (rv == CKR_OK && (application != nullptr || notify != nullptr))
        rv = CKR_FUNCTION_FAILED;
    if (rv == CKR_OK)
        *session = kSessionHandle;
    return rv;
}

CK_RV CloseSession(CK_SESSION_HANDLE session)
{
    LOCKED;
    return record(named("C_CloseSession", session));
}

CK_RV Login(CK_SESSION_HANDLE, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG length)
{
    LOCKED;
    Call call = named("C_Login", user);
    call.address = pin;
    CK_RV rv = record(std::move(call));
    // Worked out even when a failure is scripted, so loginPinMatched() tells about the PIN passed
    // and not about the answer. The lengths are compared first, which keeps memcmp within both
    // buffers. A scripted code takes precedence over CKR_PIN_INCORRECT.
    s.pinMatched =
        pin != nullptr && length == s.script.pin.size() && std::memcmp(pin, s.script.pin.data(), length) == 0;
    if (rv == CKR_OK && !s.pinMatched)
        rv = CKR_PIN_INCORRECT;
    return rv;
}

CK_RV Logout(CK_SESSION_HANDLE session)
{
    LOCKED;
    return record(named("C_Logout", session));
}

CK_RV CreateObject(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR attributes, CK_ULONG count, CK_OBJECT_HANDLE_PTR object)
{
    LOCKED;
    Call call = named("C_CreateObject", count);
    call.types = typesOf(attributes, count);
    // The template values are copied in the same order as types, so inputs[i] belongs to types[i].
    for (CK_ULONG i = 0; i < count; ++i)
        call.inputs.push_back(bytesOf(attributes[i].pValue, attributes[i].ulValueLen));
    CK_RV rv = record(std::move(call));
    if (rv == CKR_OK)
        *object = kPublicKeyHandle;
    return rv;
}

CK_RV DestroyObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE object)
{
    LOCKED;
    return record(named("C_DestroyObject", object));
}

CK_RV GetAttributeValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes, CK_ULONG count)
{
    LOCKED;
    Call call = named("C_GetAttributeValue", object);
    call.types = typesOf(attributes, count);
    // Judged by the first attribute alone, to tell a size query from a read.
    call.withBuffer = count > 0 && attributes[0].pValue != nullptr;
    CK_RV rv = record(std::move(call));
    if (rv != CKR_OK)
        return rv;
    CK_RV result = CKR_OK;
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_ATTRIBUTE& attribute = attributes[i];
        // The subtraction is unsigned, so a handle below 0x11 wraps to a huge index and fails the
        // range check. The private key, 0x21, gives index 16, so it is reached only while the
        // script has at most 16 certificates.
        const size_t index = object - kFirstCertificateHandle;
        if (index < s.script.certificates.size()) {
            const CertificateObject& certificate = s.script.certificates[index];
            // CKR_OK is 0, so std::max keeps an error from one attribute when a later one
            // succeeds. Attribute types not handled here are left untouched.
            if (attribute.type == CKA_LABEL)
                result = std::max(result, answer(attribute, Bytes(certificate.label.begin(), certificate.label.end())));
            if (attribute.type == CKA_VALUE)
                result = std::max(result, answer(attribute, certificate.value));
        } else if (object == kPrivateKeyHandle && s.script.hasPrivateKey) {
            // The exponent only while a search is open, as the module offers it.
            if (attribute.type == CKA_PUBLIC_EXPONENT)
                result = std::max(result, answer(attribute, s.searchActive ? s.script.exponent : Bytes{}));
            if (attribute.type == CKA_MODULUS)
                result = std::max(result, answer(attribute, s.script.modulus));
        } else {
            return CKR_FUNCTION_FAILED;
        }
    }
    return result;
}

CK_RV FindObjectsInit(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR attributes, CK_ULONG count)
{
    LOCKED;
    Call call = named("C_FindObjectsInit", count);
    call.types = typesOf(attributes, count);
    CK_RV rv = record(std::move(call));
    if (rv != CKR_OK)
        return rv;
    // A second search is refused until the first is closed, and the first keeps its results and
    // position.
    if (s.searchActive)
        return CKR_FUNCTION_FAILED;
    s.found.clear();
    s.next = 0;
    // Only the first CKA_CLASS attribute selects objects; other attributes are recorded but do not
    // narrow the result. Two certificates give handles 0x11 and 0x12. Without a class the search
    // still opens, with nothing to find.
    for (CK_ULONG i = 0; i < count; ++i) {
        if (attributes[i].type != CKA_CLASS)
            continue;
        CK_OBJECT_CLASS objectClass = 0;
        std::memcpy(&objectClass, attributes[i].pValue, sizeof objectClass);
        if (objectClass == CKO_PRIVATE_KEY && s.script.hasPrivateKey)
            s.found.push_back(kPrivateKeyHandle);
        if (objectClass == CKO_CERTIFICATE)
            for (size_t c = 0; c < s.script.certificates.size(); ++c)
                s.found.push_back(kFirstCertificateHandle + c);
        break;
    }
    s.searchActive = true;
    return CKR_OK;
}

CK_RV FindObjects(CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR objects, CK_ULONG room, CK_ULONG_PTR count)
{
    LOCKED;
    CK_RV rv = record(named("C_FindObjects", room));
    if (rv != CKR_OK)
        return rv;
    if (!s.searchActive)
        return CKR_FUNCTION_FAILED;
    *count = 0;
    // Continues where the previous call stopped. With two certificates and room for one,
    // successive calls give 0x11, then 0x12, then a count of 0, which tells the caller to stop.
    while (*count < room && s.next < s.found.size())
        objects[(*count)++] = s.found[s.next++];
    return CKR_OK;
}

CK_RV FindObjectsFinal(CK_SESSION_HANDLE)
{
    LOCKED;
    // Remembered before the flag is cleared: the search closes even under a scripted failure,
    // while closing one that was never open is an error.
    const bool wasActive = s.searchActive;
    s.searchActive = false;
    CK_RV rv = record(named("C_FindObjectsFinal"));
    if (rv == CKR_OK && !wasActive)
        rv = CKR_FUNCTION_FAILED;
    return rv;
}

CK_RV DigestInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR mechanism)
{
    LOCKED;
    CK_RV rv = record(named("C_DigestInit", mechanism->mechanism));
    if (rv != CKR_OK)
        return rv;
    // Any mechanism but SHA-256 leaves no digest active, so later updates are refused too. Input
    // gathered for an earlier digest is dropped.
    s.digestActive = mechanism->mechanism == CKM_SHA256;
    s.digestInput.clear();
    return s.digestActive ? CKR_OK : CKR_FUNCTION_FAILED;
}

CK_RV DigestUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR part, CK_ULONG length)
{
    LOCKED;
    Call call = named("C_DigestUpdate", length);
    call.inputs.push_back(bytesOf(part, length));
    CK_RV rv = record(std::move(call));
    if (rv != CKR_OK)
        return rv;
    // Refused like the module refuses it: an empty part.
    if (!s.digestActive || part == nullptr || length == 0)
        return CKR_FUNCTION_FAILED;
    // Parts are only gathered here; the hash is computed over the whole input in C_DigestFinal.
    s.digestInput.insert(s.digestInput.end(), part, part + length);
    return CKR_OK;
}

CK_RV DigestFinal(CK_SESSION_HANDLE, CK_BYTE_PTR digest, CK_ULONG_PTR length)
{
    LOCKED;
    Call call = named("C_DigestFinal", *length);
    call.withBuffer = digest != nullptr;
    CK_RV rv = record(std::move(call));
    if (rv != CKR_OK)
        return rv;
    if (!s.digestActive)
        return CKR_FUNCTION_FAILED;
    // Neither a short buffer nor a size query ends the digest, so the caller can ask for the
    // length, 32, and call again with room.
    if (digest != nullptr && *length < SHA256_DIGEST_LENGTH)
        return CKR_BUFFER_TOO_SMALL;
    *length = SHA256_DIGEST_LENGTH;
    if (digest == nullptr)
        return CKR_OK;
    SHA256(s.digestInput.data(), s.digestInput.size(), digest);
    s.digestActive = false;
    return CKR_OK;
}

CK_RV SignInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key)
{
    LOCKED;
    CK_RV rv = record(named("C_SignInit", key));
    if (rv == CKR_OK && mechanism->mechanism != CKM_RSA_PKCS)
        rv = CKR_FUNCTION_FAILED;
    return rv;
}

CK_RV Sign(CK_SESSION_HANDLE, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR signature, CK_ULONG_PTR signatureLength)
{
    // The hook is copied under the lock but run without it, so one that blocks does not stop other
    // threads from calling the module or reading the record. As it runs before record(), a held
    // C_Sign is not yet in calls(), and a hook that throws leaves no trace of the call. It runs
    // for size queries too.
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex());
        hook = state().script.beforeSign;
    }
    if (hook)
        hook();
    LOCKED;
    Call call = named("C_Sign", *signatureLength);
    call.inputs.push_back(bytesOf(data, length));
    call.withBuffer = signature != nullptr;
    CK_RV rv = record(std::move(call));
    if (rv != CKR_OK)
        return rv;
    if (signature != nullptr && *signatureLength < s.script.signatureLength)
        return CKR_BUFFER_TOO_SMALL;
    *signatureLength = s.script.signatureLength;
    // A fixed fill in place of a real signature, so tests can predict the bytes from
    // signatureLength alone.
    if (signature != nullptr)
        std::fill_n(signature, s.script.signatureLength, static_cast<CK_BYTE>(0x5A));
    return CKR_OK;
}

CK_RV VerifyInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key)
{
    LOCKED;
    CK_RV rv = record(named("C_VerifyInit", key));
    // The key must be the handle that C_CreateObject gives out, so verifying with the private
    // key's handle fails.
    if (rv == CKR_OK && (mechanism->mechanism != CKM_RSA_PKCS || key != kPublicKeyHandle))
        rv = CKR_FUNCTION_FAILED;
    return rv;
}

CK_RV Verify(CK_SESSION_HANDLE, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR signature, CK_ULONG signatureLength)
{
    LOCKED;
    Call call = named("C_Verify", length);
    call.inputs.push_back(bytesOf(data, length));
    call.inputs.push_back(bytesOf(signature, signatureLength));
    // The signature is not checked against the data: the answer is CKR_OK unless the script names
    // a failure.
    return record(std::move(call));
}

CK_FUNCTION_LIST functionList = [] {
    // Value-initialised, so entry points not assigned below stay null and must not be called
    // through the table.
    CK_FUNCTION_LIST list{};
    list.version = {2, 2};
    list.C_Initialize = Initialize;
    list.C_Finalize = Finalize;
    list.C_GetSlotList = GetSlotList;
    list.C_GetSlotInfo = GetSlotInfo;
    list.C_GetTokenInfo = GetTokenInfo;
    list.C_OpenSession = OpenSession;
    list.C_CloseSession = CloseSession;
    list.C_Login = Login;
    list.C_Logout = Logout;
    list.C_CreateObject = CreateObject;
    list.C_DestroyObject = DestroyObject;
    list.C_GetAttributeValue = GetAttributeValue;
    list.C_FindObjectsInit = FindObjectsInit;
    list.C_FindObjects = FindObjects;
    list.C_FindObjectsFinal = FindObjectsFinal;
    list.C_DigestInit = DigestInit;
    list.C_DigestUpdate = DigestUpdate;
    list.C_DigestFinal = DigestFinal;
    list.C_SignInit = SignInit;
    list.C_Sign = Sign;
    list.C_VerifyInit = VerifyInit;
    list.C_Verify = Verify;
    return list;
}();

}  // namespace

void reset(Script script)
{
    LOCKED;
    // Assigning a fresh State also clears the call counts, so scripted failures count from 1
    // again.
    s = State{};
    s.script = std::move(script);
}

std::vector<Call> calls()
{
    LOCKED;
    // Returns a copy made under the lock, so a test can walk through it while other threads go on
    // recording.
    return s.calls;
}

std::vector<std::string> callNames()
{
    std::vector<std::string> names;
    // Takes no lock of its own: calls() does, and locking the same mutex twice on one thread would
    // be undefined behaviour.
    for (const Call& call : calls())
        names.push_back(call.name);
    return names;
}

bool loginPinMatched()
{
    LOCKED;
    return s.pinMatched;
}

}  // namespace scripted

// C linkage keeps the name unmangled, so a lookup by symbol name finds it. LOCKED is not used
// because its names do not resolve outside the namespace. The pointer is filled in even when a
// failure is scripted.
extern "C" CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list)
{
    std::lock_guard lock(scripted::mutex());
    const CK_RV rv = scripted::record(scripted::named("C_GetFunctionList"));
    if (scripted::state().script.fillsFunctionList)
        *list = &scripted::functionList;
    return rv;
}
