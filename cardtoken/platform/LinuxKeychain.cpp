/*
 * Answers the keychain interface with fixed results around one default keychain, named "login",
 * that the service owns for the life of the process. Callers get their own references to it,
 * through a filled list or a retained pointer. The directory calls run from mdsInitialize to a
 * query that reports end of data at once. Event registration and the event loop both go to one
 * shared hub.
 */
#include "LinuxKeychain.h"

#include "KeychainEventHub.h"

namespace plat {

namespace {

// Linux keeps no smart-card keychains: the dynamic list is always empty, so no list-change event
// ever comes, and the directory holds no smart-card record.
class LinuxModuleDirectory final : public ModuleDirectory {
public:
    OSStatus dbOpen(DirectoryHandle, const std::string&, uint32_t, DatabaseHandle* database) override
    {
        *database = 1;
        return kStatusOK;
    }
    OSStatus dataGetFirst(DirectoryHandle, DatabaseHandle, const DirectoryQuery&, DirectoryRecordAttributes*,
                          UniqueRecordRef*) override
    {
        // The attributes and the record reference stay untouched, so a caller has nothing to free
        // after this status.
        return kDirectoryEndOfData;
    }
    OSStatus freeUniqueRecord(DirectoryHandle, DatabaseHandle, UniqueRecordRef) override { return kStatusOK; }
    OSStatus dbClose(DirectoryHandle, DatabaseHandle) override { return kStatusOK; }
};

class LinuxKeychain final : public KeychainServices {
public:
    LinuxKeychain() : default_(makeKeychain("login")) {}

    OSStatus copyDomainSearchList(KeychainDomain domain, KeychainList* list) override
    {
        // Emptied first for each domain, so Dynamic, System and Common give kStatusOK with an
        // empty list, even if the caller's list held entries.
        list->clear();
        if (domain == KeychainDomain::User)
            list->append(default_);
        return kStatusOK;
    }
    // The retain gives the caller its own reference, to be dropped with releaseKeychain; default_
    // keeps the one from makeKeychain.
    OSStatus copyDefault(KeychainRef* keychain) override
    {
        *keychain = retainKeychain(default_);
        return kStatusOK;
    }
    OSStatus getStatus(KeychainRef, uint32_t* status) override
    {
        *status = kKeychainUnlocked | kKeychainReadable | kKeychainWritable;
        return kStatusOK;
    }
    OSStatus lock(KeychainRef) override { return kStatusOK; }
    OSStatus getCspHandle(KeychainRef, CspHandle* csp) override
    {
        *csp = kHostCsp;
        return kStatusOK;
    }
    OSStatus getSubserviceUid(CspHandle, ServiceIdentity* identity) override
    {
        *identity = ServiceIdentity{};
        return kStatusOK;
    }
    // The allocators go unused because no query returns attribute values. The directory handed out
    // is a member of this object, so the caller must not delete it.
    OSStatus mdsInitialize(const DirectoryAllocators&, ModuleDirectory** functions, DirectoryHandle* directory) override
    {
        *functions = &directory_;
        *directory = 1;
        return kStatusOK;
    }
    OSStatus mdsTerminate(DirectoryHandle) override { return kStatusOK; }

    OSStatus addCallback(KeychainCallback callback, uint32_t eventMask, void* context) override
    {
        return events_.addCallback(callback, eventMask, context);
    }
    void runEventLoop() override { events_.run(); }

private:
    // Differs from LinuxCrypto's kAttachedCsp, 2, so the two handles can be told apart.
    static constexpr CspHandle kHostCsp = 1;  // the host crypto service
    KeychainRef default_;
    LinuxModuleDirectory directory_;
    KeychainEventHub events_;
};

}  // namespace

KeychainServices& linuxKeychainServices()
{
    // Never destroyed: the keychain-event thread blocks in its loop until the process ends.
    static KeychainServices* instance = new LinuxKeychain;
    return *instance;
}

}  // namespace plat
