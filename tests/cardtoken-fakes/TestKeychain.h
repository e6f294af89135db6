// Keychain services for tests: a dynamic keychain list the test sets, scripted statuses of every
// call, directory records per keychain, and change events that the test posts and waits for.
// Once a keychain-event thread has started on it, it must outlive the process (make it with new and
// keep it); without such a thread it may be deleted.
#pragma once

#include "KeychainEventHub.h"
#include "PlatformKeychain.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class TestKeychain final : public plat::KeychainServices {
public:
    struct Entry {
        plat::KeychainRef keychain = nullptr;  // the list holds one reference
        uint32_t statusBits = plat::kKeychainUnlocked;
        plat::OSStatus getStatusResult = plat::kStatusOK;
        plat::OSStatus lockResult = plat::kStatusOK;
        plat::OSStatus cspResult = plat::kStatusOK;
        plat::OSStatus subserviceResult = plat::kStatusOK;
        uint32_t subserviceId = 0;
        // Attribute values of the keychain's directory record; no record: the query finds nothing.
        std::optional<std::map<std::string, std::vector<uint8_t>>> record;
    };

    TestKeychain();
    ~TestKeychain() override;

    // The dynamic search list (a new list of keychains with these names, in this order).
    void setDynamicKeychains(const std::vector<std::string>& names);
    Entry& entry(size_t index);
    size_t keychainCount();

    // Scripted failures.
    void setCopyListResult(plat::OSStatus status);
    void setAddCallbackResult(plat::OSStatus status);
    void setMdsInitializeResult(plat::OSStatus status);
    void setDbOpenResult(plat::OSStatus status);
    void setCopyDefaultResult(plat::OSStatus status);

    // The last query the module directory was asked.
    plat::DirectoryQuery lastQuery();

    // While held, addCallback blocks, so the event thread cannot report.
    void holdAddCallback();
    void releaseAddCallback();

    // Posts a keychain-list change and waits until the event thread has handled it.
    void changeListAndWait();

    int lockCalls();
    int addCallbackCalls();
    // Directory sessions and databases opened and not yet closed again.
    int openDirectorySessions();
    int openDatabases();

    // plat::KeychainServices
    plat::OSStatus copyDomainSearchList(plat::KeychainDomain domain, plat::KeychainList* list) override;
    plat::OSStatus copyDefault(plat::KeychainRef* keychain) override;
    plat::OSStatus getStatus(plat::KeychainRef keychain, uint32_t* status) override;
    plat::OSStatus lock(plat::KeychainRef keychain) override;
    plat::OSStatus getCspHandle(plat::KeychainRef keychain, plat::CspHandle* csp) override;
    plat::OSStatus getSubserviceUid(plat::CspHandle csp, plat::ServiceIdentity* identity) override;
    plat::OSStatus mdsInitialize(const plat::DirectoryAllocators& allocators, plat::ModuleDirectory** functions,
                                 plat::DirectoryHandle* directory) override;
    plat::OSStatus mdsTerminate(plat::DirectoryHandle directory) override;
    plat::OSStatus addCallback(plat::KeychainCallback callback, uint32_t eventMask, void* context) override;
    void runEventLoop() override;

private:
    class Directory;
    Entry* findLocked(plat::KeychainRef keychain);

    std::mutex mutex_;
    std::condition_variable gateChanged_;
    std::vector<Entry> entries_;
    plat::KeychainRef default_;
    plat::OSStatus copyListResult_ = plat::kStatusOK;
    plat::OSStatus addCallbackResult_ = plat::kStatusOK;
    plat::OSStatus mdsInitializeResult_ = plat::kStatusOK;
    plat::OSStatus dbOpenResult_ = plat::kStatusOK;
    plat::OSStatus copyDefaultResult_ = plat::kStatusOK;
    plat::DirectoryQuery lastQuery_;
    plat::DirectoryAllocators allocators_{};
    bool holdAddCallback_ = false;
    int lockCalls_ = 0;
    int addCallbackCalls_ = 0;
    int openSessions_ = 0;
    int openDatabases_ = 0;
    std::unique_ptr<Directory> directory_;
    plat::KeychainEventHub events_;
};
