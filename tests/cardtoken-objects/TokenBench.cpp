/*
 * Drives the module through whole PKCS#11 call sequences so that tests can work with values and
 * handles. SetUp and useCard both end in a fresh logged-in session, whose handle the other helpers
 * share. Template owns the bytes its attributes point to and must outlive the call it is passed
 * to. Searches are split in two because some attributes are read while a search is open; whoever
 * calls openSearch must also end it. Most failures inside a helper are recorded as non-fatal, so
 * it still returns something.
 */
#include "TokenBench.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unistd.h>

Template& Template::number(CK_ATTRIBUTE_TYPE type, CK_ULONG value)
{
    Bytes bytes(sizeof value);
    memcpy(bytes.data(), &value, sizeof value);
    // The local vector hides the method of the same name, hence this->.
    return this->bytes(type, bytes);
}

Template& Template::boolean(CK_ATTRIBUTE_TYPE type, CK_BBOOL value)
{
    return bytes(type, Bytes{value});
}

Template& Template::bytes(CK_ATTRIBUTE_TYPE type, const Bytes& value)
{
    // A deque's push_back leaves the elements already held in place, so the pointers in earlier
    // entries stay valid as the template grows.
    storage_.push_back(value);
    Bytes& held = storage_.back();
    entries_.push_back({type, held.empty() ? nullptr : held.data(), held.size()});
    return *this;
}

Template& Template::text(CK_ATTRIBUTE_TYPE type, const std::string& value)
{
    return bytes(type, bytesOf(value));
}

Template& Template::empty(CK_ATTRIBUTE_TYPE type)
{
    entries_.push_back({type, nullptr, 0});
    return *this;
}

void TokenBench::SetUp()
{
    ModuleOnBench::SetUp();
    // An ASSERT in the base SetUp leaves only that function, so its failure has to be checked
    // before a session is opened.
    if (!HasFatalFailure())
        openLoggedInSession();
}

void TokenBench::useCard(const bench::CardSettings& settings)
{
    // The old session ends with the finalisation; openLoggedInSession then overwrites its handle.
    reinitialiseAround([&] { bench::restartCard(settings); });
    if (!HasFatalFailure())
        openLoggedInSession();
}

void TokenBench::openLoggedInSession()
{
    session = openSession();
    ASSERT_EQ(login(), CKR_OK);
}

std::vector<CK_OBJECT_HANDLE> TokenBench::openSearch(Template& criteria)
{
    EXPECT_EQ(module->C_FindObjectsInit(session, criteria.data(), criteria.count()), CKR_OK);
    std::vector<CK_OBJECT_HANDLE> found(8);
    // 99 is more than the room for 8, so a count the module never set stands out. The min below
    // then cuts it to 8, and resize never invents handles.
    CK_ULONG count = 99;
    EXPECT_EQ(module->C_FindObjects(session, found.data(), found.size(), &count), CKR_OK);
    found.resize(std::min<CK_ULONG>(count, found.size()));
    return found;
}

std::vector<CK_OBJECT_HANDLE> TokenBench::search(Template& criteria)
{
    std::vector<CK_OBJECT_HANDLE> found = openSearch(criteria);
    EXPECT_EQ(module->C_FindObjectsFinal(session), CKR_OK);
    return found;
}

TokenHandles TokenBench::tokenHandles()
{
    Template all;
    all.boolean(CKA_TOKEN, CK_TRUE);
    const std::vector<CK_OBJECT_HANDLE> found = search(all);
    // With any other number the positions would mean nothing, so the test fails and all handles
    // come back as 0.
    if (found.size() != 3) {
        ADD_FAILURE() << "a CKA_TOKEN search found " << found.size() << " objects";
        return {};
    }
    return {found[0], found[1], found[2]};
}

Bytes TokenBench::attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type)
{
    CK_ATTRIBUTE entry{type, nullptr, 0};
    EXPECT_EQ(module->C_GetAttributeValue(session, object, &entry, 1), CKR_OK) << "size of 0x" << std::hex << type;
    // This marker is the largest CK_ULONG, not a size, and must not reach the allocation below.
    if (entry.ulValueLen == CK_UNAVAILABLE_INFORMATION)
        return {};
    Bytes value(entry.ulValueLen);
    entry.pValue = value.data();
    EXPECT_EQ(module->C_GetAttributeValue(session, object, &entry, 1), CKR_OK) << "value of 0x" << std::hex << type;
    value.resize(std::min<CK_ULONG>(entry.ulValueLen, value.size()));
    return value;
}

Bytes TokenBench::keyExponent()
{
    Template key;
    key.number(CKA_CLASS, CKO_PRIVATE_KEY);
    const std::vector<CK_OBJECT_HANDLE> found = openSearch(key);
    // The attribute is read between openSearch and C_FindObjectsFinal; the search is ended even
    // when no single key was found.
    Bytes exponent = found.size() == 1 ? attribute(found[0], CKA_PUBLIC_EXPONENT) : Bytes{};
    EXPECT_EQ(module->C_FindObjectsFinal(session), CKR_OK);
    return exponent;
}

CK_OBJECT_HANDLE TokenBench::createPublicKey(const Bytes& modulus, const Bytes& exponent)
{
    Template key;
    key.number(CKA_CLASS, CKO_PUBLIC_KEY).bytes(CKA_PUBLIC_EXPONENT, exponent).bytes(CKA_MODULUS, modulus);
    CK_OBJECT_HANDLE handle = 0;
    EXPECT_EQ(module->C_CreateObject(session, key.data(), key.count(), &handle), CKR_OK);
    return handle;
}

size_t TokenBench::registeredBlocks()
{
    return module.registeredBlocks();
}

Bytes TokenBench::cardSign(const Bytes& data)
{
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    EXPECT_EQ(module->C_SignInit(session, &mechanism, 0), CKR_OK);
    Bytes input = data;
    Bytes signature(256);
    CK_ULONG length = signature.size();
    EXPECT_EQ(module->C_Sign(session, input.data(), input.size(), signature.data(), &length), CKR_OK);
    return signature;
}

CK_RV TokenBench::verify(CK_OBJECT_HANDLE key, Bytes data, Bytes signature)
{
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    // A refused init is returned as it is, so the caller sees one code for both steps.
    const CK_RV init = module->C_VerifyInit(session, &mechanism, key);
    if (init != CKR_OK)
        return init;
    return module->C_Verify(session, data.data(), data.size(), signature.data(), signature.size());
}

TempFile::TempFile(const std::string& content)
{
    std::string pattern = ::testing::TempDir() + "tokenbench-XXXXXX";
    // mkstemp writes the final name over the X's, so it needs the string's own buffer.
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        ADD_FAILURE() << "mkstemp";
        return;
    }
    close(fd);
    path_ = pattern;
    // The temporary stream is flushed and closed at the end of this statement, so the content can
    // be read through the path straight away.
    std::ofstream(path_, std::ios::binary) << content;
}

TempFile::~TempFile()
{
    if (!path_.empty())
        unlink(path_.c_str());
}

ReferenceKey defaultCardKey()
{
    return ReferenceKey::fromFixture("sig-user.key.pem");
}
