// Smart-card keychain services. Linux has no keychains, so the module talks to this small layer:
// keychain references, the dynamic keychain search list and its change events, keychain status
// and lock, the default keychain, the crypto-service identity of a keychain and the module
// directory's smart-card records. The real implementation reports an empty dynamic list and a
// default keychain that always exists; tests install an implementation that presents keychains.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

using OSStatus = int32_t;
constexpr OSStatus kStatusOK = 0;
constexpr OSStatus errSecDeviceReset = -67587;  // the keychain's device was reset
constexpr OSStatus errSecNoDefaultKeychain = -25307;
constexpr OSStatus kDirectoryEndOfData = static_cast<OSStatus>(0x8000312D);  // no matching record

// Status bits of a keychain.
constexpr uint32_t kKeychainUnlocked = 1;
constexpr uint32_t kKeychainReadable = 2;
constexpr uint32_t kKeychainWritable = 4;

enum class KeychainDomain : int { User = 0, System = 1, Common = 2, Dynamic = 3 };

// Events and the mask bits that ask for them.
using KeychainEvent = uint32_t;
constexpr KeychainEvent kKeychainListChangedEvent = 11;
constexpr uint32_t kKeychainListChangedMask = 1u << kKeychainListChangedEvent;

// A keychain: opaque and reference counted. Implementations tell their keychains apart by address.
class Keychain {
public:
    explicit Keychain(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }
    Keychain(const Keychain&) = delete;
    Keychain& operator=(const Keychain&) = delete;

private:
    friend Keychain* retainKeychain(Keychain*);
    friend void releaseKeychain(Keychain*);
    ~Keychain() = default;
    std::atomic<int> refs_{1};
    std::string name_;
};
using KeychainRef = Keychain*;

KeychainRef makeKeychain(const std::string& name);  // one reference for the caller
KeychainRef retainKeychain(KeychainRef keychain);   // null passes through
void releaseKeychain(KeychainRef keychain);         // null is ignored

// An array of keychain references that owns one reference to each entry.
class KeychainList {
public:
    KeychainList() = default;
    ~KeychainList() { clear(); }
    KeychainList(const KeychainList&) = delete;
    KeychainList& operator=(const KeychainList&) = delete;

    void append(KeychainRef keychain) { entries_.push_back(retainKeychain(keychain)); }
    size_t count() const { return entries_.size(); }
    KeychainRef at(size_t index) const { return entries_.at(index); }  // borrowed
    void clear();

private:
    std::vector<KeychainRef> entries_;
};

struct KeychainCallbackInfo {
    uint32_t version = 0;
    KeychainRef keychain = nullptr;  // borrowed; null for list changes
    int32_t pid = 0;
};
using KeychainCallback = OSStatus (*)(KeychainEvent event, KeychainCallbackInfo* info, void* context);

// Handle of a keychain's cryptographic service provider (the host crypto layer resolves it).
using CspHandle = uint64_t;

// Identity of a crypto service: the module directory knows a provider by its subservice id.
struct ServiceIdentity {
    uint8_t moduleGuid[16] = {};
    uint32_t version = 0;
    uint32_t subserviceId = 0;
    uint32_t subserviceType = 0;
};

// Allocator table handed to the module directory; it allocates returned attribute values with it.
struct DirectoryAllocators {
    void* (*allocate)(size_t size);
    void (*release)(void* block);
    void* (*reallocate)(void* block, size_t size);
    void* (*allocateZeroed)(uint32_t count, size_t size);
};

using DirectoryHandle = uint64_t;
using DatabaseHandle = uint64_t;
using UniqueRecordRef = uint64_t;

enum class AttributeFormat : uint32_t { String = 0, Sint32 = 1, Uint32 = 2, Blob = 7 };
constexpr uint32_t kDbAccessRead = 1;

// One equality condition of a query: the attribute (by name and format) equals the value bytes.
struct DirectoryPredicate {
    std::string attributeName;
    AttributeFormat format = AttributeFormat::String;
    std::vector<uint8_t> value;
};

// A query for records of one type whose conditions all hold (joined by AND).
struct DirectoryQuery {
    uint32_t recordType = 0;
    std::vector<DirectoryPredicate> predicates;
    uint32_t timeLimit = 0;  // 0: none
    uint32_t sizeLimit = 0;  // 0: none
    uint32_t queryFlags = 0;
};

// One attribute asked back by name. The directory fills length and data; data is allocated with
// the caller's allocator table and freed by the caller with it. Null data: the record has no value.
struct DirectoryAttribute {
    std::string name;
    AttributeFormat format = AttributeFormat::String;
    size_t length = 0;
    uint8_t* data = nullptr;
};

// The attribute record handed to a query: type and semantic information go in and come back.
struct DirectoryRecordAttributes {
    uint32_t recordType = 0;
    uint32_t semanticInformation = 0;
    std::vector<DirectoryAttribute> attributes;
};

// The module directory's function table, as handed out by mdsInitialize.
class ModuleDirectory {
public:
    virtual ~ModuleDirectory() = default;
    virtual OSStatus dbOpen(DirectoryHandle directory, const std::string& databaseName, uint32_t accessRequest,
                            DatabaseHandle* database) = 0;
    virtual OSStatus dataGetFirst(DirectoryHandle directory, DatabaseHandle database, const DirectoryQuery& query,
                                  DirectoryRecordAttributes* attributes, UniqueRecordRef* record) = 0;
    virtual OSStatus freeUniqueRecord(DirectoryHandle directory, DatabaseHandle database, UniqueRecordRef record) = 0;
    virtual OSStatus dbClose(DirectoryHandle directory, DatabaseHandle database) = 0;
};

class KeychainServices {
public:
    virtual ~KeychainServices() = default;

    // The search list of a domain; the caller owns what it receives.
    virtual OSStatus copyDomainSearchList(KeychainDomain domain, KeychainList* list) = 0;
    // The user's default keychain, one reference for the caller.
    virtual OSStatus copyDefault(KeychainRef* keychain) = 0;
    virtual OSStatus getStatus(KeychainRef keychain, uint32_t* status) = 0;
    virtual OSStatus lock(KeychainRef keychain) = 0;
    virtual OSStatus getCspHandle(KeychainRef keychain, CspHandle* csp) = 0;
    virtual OSStatus getSubserviceUid(CspHandle csp, ServiceIdentity* identity) = 0;

    virtual OSStatus mdsInitialize(const DirectoryAllocators& allocators, ModuleDirectory** functions,
                                   DirectoryHandle* directory) = 0;
    virtual OSStatus mdsTerminate(DirectoryHandle directory) = 0;

    // Change events. A callback registered here is called on the thread that runs the event loop.
    virtual OSStatus addCallback(KeychainCallback callback, uint32_t eventMask, void* context) = 0;
    // Delivers events to the callbacks until the loop is stopped; the real one never stops.
    virtual void runEventLoop() = 0;
};

// The implementation in use: the Linux one unless a test installed another. Not exported.
KeychainServices& keychainServices();
// Installs an implementation (null: back to the Linux one). The object must outlive every thread
// that uses it; the keychain-event thread keeps using the one it started with.
void setKeychainServices(KeychainServices* services);

}  // namespace plat
