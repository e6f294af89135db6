// The card token module on the card bench, as an application drives it: Solvane.so opened by file
// name and reached through its function list, a fresh default card, one session logged in with
// the signature password. No helper prints a PIN.
#pragma once

#include "BenchModule.h"
#include "ReferenceCrypto.h"

#include <gtest/gtest.h>

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// An attribute template whose values the template itself holds.
class Template {
public:
    Template() = default;
    Template(const Template&) = delete;  // the entries point into the template's own storage
    Template& operator=(const Template&) = delete;

    Template& number(CK_ATTRIBUTE_TYPE type, CK_ULONG value);  // as a CK_ULONG (8 bytes)
    Template& boolean(CK_ATTRIBUTE_TYPE type, CK_BBOOL value);
    Template& bytes(CK_ATTRIBUTE_TYPE type, const Bytes& value);
    Template& text(CK_ATTRIBUTE_TYPE type, const std::string& value);  // without a NUL
    Template& empty(CK_ATTRIBUTE_TYPE type);                           // no value, length 0

    CK_ATTRIBUTE_PTR data() { return entries_.data(); }
    CK_ULONG count() const { return entries_.size(); }
    CK_ATTRIBUTE& operator[](size_t i) { return entries_[i]; }

private:
    std::deque<Bytes> storage_;
    std::vector<CK_ATTRIBUTE> entries_;
};

// The handles of the three token objects.
struct TokenHandles {
    CK_OBJECT_HANDLE caCert;
    CK_OBJECT_HANDLE userCert;
    CK_OBJECT_HANDLE userKey;
};

class TokenBench : public ModuleOnBench {
protected:
    void SetUp() override;

    // A new card with these settings (the module is finalised around the change), then a
    // session logged in again.
    void useCard(const bench::CardSettings& settings);
    using ModuleOnBench::login;
    // The session's login with the card's signature password.
    CK_RV login() { return ModuleOnBench::login(session, bench::kSignaturePassword); }

    // A whole search: C_FindObjectsInit, C_FindObjects with room for 8, C_FindObjectsFinal.
    std::vector<CK_OBJECT_HANDLE> search(Template& criteria);
    // C_FindObjectsInit and C_FindObjects; the search stays active.
    std::vector<CK_OBJECT_HANDLE> openSearch(Template& criteria);
    // From a CKA_TOKEN search, which lists all three in their fixed order.
    TokenHandles tokenHandles();

    // One attribute of an object by a size query and a read; fails the test when a call fails.
    Bytes attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);
    // The private key's public exponent, read while a search holds it.
    Bytes keyExponent();

    // The session public key from these parts, as the application creates it.
    CK_OBJECT_HANDLE createPublicKey(const Bytes& modulus, const Bytes& exponent);
    // The number of blocks in the module's handle registry, where the card library's certificate
    // buffers live (P11Module::registeredBlocks).
    size_t registeredBlocks();

    // C_SignInit and C_Sign with a 256-byte buffer.
    Bytes cardSign(const Bytes& data);
    // C_VerifyInit and C_Verify.
    CK_RV verify(CK_OBJECT_HANDLE key, Bytes data, Bytes signature);

    CK_SESSION_HANDLE session = 0;

private:
    void openLoggedInSession();
};

using TracedTokenBench = Traced<TokenBench>;

// A file of the test's own, removed at the end of its scope.
class TempFile {
public:
    explicit TempFile(const std::string& content);
    ~TempFile();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The default card's signature key pair, from the fixture the simulator loads.
ReferenceKey defaultCardKey();
