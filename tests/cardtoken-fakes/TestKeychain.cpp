/*
 * Fakes the keychain services and the module directory in memory. Tests set up entries and the
 * statuses to answer, and the service methods read them under the same mutex, which Directory
 * shares through its owner. The subservice id ties the calls together: getCspHandle hands it out
 * as the handle, getSubserviceUid turns that back into an identity, and dataGetFirst finds the
 * entry's record by it. Callbacks and events go through events_ without the mutex held.
 * mdsInitialize must come before a directory query, because it brings the allocators for the
 * results.
 */
#include "TestKeychain.h"

#include <cstring>

// Being nested, it may use the private state of its owner, and it locks the owner's mutex wherever
// it does.
class TestKeychain::Directory final : public plat::ModuleDirectory {
public:
    explicit Directory(TestKeychain& owner) : owner_(owner) {}

    plat::OSStatus dbOpen(plat::DirectoryHandle, const std::string&, uint32_t, plat::DatabaseHandle* database) override
    {
        std::lock_guard lock(owner_.mutex_);
        *database = 1;
        // Only a successful open counts, so a caller that closes exactly what it opened brings the
        // count back to 0. The handle is written even on failure.
        if (owner_.dbOpenResult_ == plat::kStatusOK)
            ++owner_.openDatabases_;
        return owner_.dbOpenResult_;
    }

    // Finds the record whose SSID condition names a keychain's subservice id.
    plat::OSStatus dataGetFirst(plat::DirectoryHandle, plat::DatabaseHandle, const plat::DirectoryQuery& query,
                                plat::DirectoryRecordAttributes* attributes, plat::UniqueRecordRef* record) override
    {
        std::lock_guard lock(owner_.mutex_);
        // Kept even if nothing matches, so lastQuery() can show what was asked.
        owner_.lastQuery_ = query;
        // Stays 0 if the query has no four-byte SSID value. Ids are handed out from 100, so 0
        // finds nothing unless a test gives an entry that id.
        uint32_t ssid = 0;
        for (const plat::DirectoryPredicate& p : query.predicates)
            if (p.attributeName == "SSID" && p.value.size() == sizeof ssid)
                memcpy(&ssid, p.value.data(), sizeof ssid);
        for (const Entry& e : owner_.entries_) {
            // An entry without a record is treated as if the directory did not know it, and the
            // search ends with end of data.
            if (e.subserviceId != ssid || !e.record)
                continue;
            // Attributes that the record lacks stay as the caller passed them in.
            for (plat::DirectoryAttribute& a : attributes->attributes) {
                auto it = e.record->find(a.name);
                if (it == e.record->end())
                    continue;
                a.length = it->second.size();
                // Comes from the allocator the caller gave to mdsInitialize, so the caller can
                // free it with the matching function. At least one byte is requested, so an empty
                // value does not ask for zero bytes.
                a.data = static_cast<uint8_t*>(owner_.allocators_.allocate(a.length > 0 ? a.length : 1));
                memcpy(a.data, it->second.data(), a.length);
            }
            *record = 1;
            return plat::kStatusOK;
        }
        return plat::kDirectoryEndOfData;
    }

    plat::OSStatus freeUniqueRecord(plat::DirectoryHandle, plat::DatabaseHandle, plat::UniqueRecordRef) override
    {
        return plat::kStatusOK;
    }
    plat::OSStatus dbClose(plat::DirectoryHandle, plat::DatabaseHandle) override
    {
        std::lock_guard lock(owner_.mutex_);
        --owner_.openDatabases_;
        return plat::kStatusOK;
    }

private:
    TestKeychain& owner_;
};

TestKeychain::TestKeychain() : default_(plat::makeKeychain("default")), directory_(std::make_unique<Directory>(*this))
{
}

TestKeychain::~TestKeychain()
{
    for (Entry& e : entries_)
        plat::releaseKeychain(e.keychain);
    plat::releaseKeychain(default_);
}

void TestKeychain::setDynamicKeychains(const std::vector<std::string>& names)
{
    std::lock_guard lock(mutex_);
    // An entry does not release its keychain by itself, so this must happen before clear().
    for (Entry& e : entries_)
        plat::releaseKeychain(e.keychain);
    entries_.clear();
    // Ids follow the order of the names: two names get 100 and 101, and each new call starts at
    // 100 again.
    uint32_t id = 100;
    for (const std::string& name : names) {
        Entry e;
        e.keychain = plat::makeKeychain(name);
        e.subserviceId = id++;
        entries_.push_back(std::move(e));
    }
}

// The reference is used after the lock is gone, so change an entry only while no other thread uses
// the keychain. setDynamicKeychains makes old references invalid, and an index out of range
// throws.
TestKeychain::Entry& TestKeychain::entry(size_t index)
{
    std::lock_guard lock(mutex_);
    return entries_.at(index);
}

size_t TestKeychain::keychainCount()
{
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void TestKeychain::setCopyListResult(plat::OSStatus status)
{
    std::lock_guard lock(mutex_);
    copyListResult_ = status;
}

void TestKeychain::setAddCallbackResult(plat::OSStatus status)
{
    std::lock_guard lock(mutex_);
    addCallbackResult_ = status;
}

void TestKeychain::setMdsInitializeResult(plat::OSStatus status)
{
    std::lock_guard lock(mutex_);
    mdsInitializeResult_ = status;
}

void TestKeychain::setDbOpenResult(plat::OSStatus status)
{
    std::lock_guard lock(mutex_);
    dbOpenResult_ = status;
}

void TestKeychain::setCopyDefaultResult(plat::OSStatus status)
{
    std::lock_guard lock(mutex_);
    copyDefaultResult_ = status;
}

plat::DirectoryQuery TestKeychain::lastQuery()
{
    std::lock_guard lock(mutex_);
    return lastQuery_;
}

// Calls of addCallback now wait until releaseAddCallback, which lets a test hold a registration
// midway.
void TestKeychain::holdAddCallback()
{
    std::lock_guard lock(mutex_);
    holdAddCallback_ = true;
}

void TestKeychain::releaseAddCallback()
{
    std::lock_guard lock(mutex_);
    // Changed under the mutex, so a waiting addCallback cannot miss it between checking the flag
    // and going to sleep.
    holdAddCallback_ = false;
    gateChanged_.notify_all();
}

void TestKeychain::changeListAndWait()
{
    // The mutex is not held while waiting; otherwise a callback that asks this keychain for a
    // status would block and the wait would not end.
    events_.waitDelivered(events_.post(plat::kKeychainListChangedEvent));
}

int TestKeychain::lockCalls()
{
    std::lock_guard lock(mutex_);
    return lockCalls_;
}

int TestKeychain::addCallbackCalls()
{
    std::lock_guard lock(mutex_);
    return addCallbackCalls_;
}

int TestKeychain::openDirectorySessions()
{
    std::lock_guard lock(mutex_);
    return openSessions_;
}

int TestKeychain::openDatabases()
{
    std::lock_guard lock(mutex_);
    return openDatabases_;
}

// The caller must hold mutex_, which cannot be taken a second time here. The pointer is good only
// as long as the lock is held.
TestKeychain::Entry* TestKeychain::findLocked(plat::KeychainRef keychain)
{
    for (Entry& e : entries_)
        if (e.keychain == keychain)
            return &e;
    return nullptr;
}

plat::OSStatus TestKeychain::copyDomainSearchList(plat::KeychainDomain domain, plat::KeychainList* list)
{
    std::lock_guard lock(mutex_);
    if (copyListResult_ != plat::kStatusOK)
        return copyListResult_;
    list->clear();
    // Other domains succeed with an empty list. On a scripted failure the list is not even
    // cleared.
    if (domain == plat::KeychainDomain::Dynamic)
        for (const Entry& e : entries_)
            list->append(e.keychain);
    return plat::kStatusOK;
}

// The caller gets a reference of its own and must release it; the destructor gives back just the
// one held by default_.
plat::OSStatus TestKeychain::copyDefault(plat::KeychainRef* keychain)
{
    std::lock_guard lock(mutex_);
    if (copyDefaultResult_ != plat::kStatusOK)
        return copyDefaultResult_;
    *keychain = plat::retainKeychain(default_);
    return plat::kStatusOK;
}

plat::OSStatus TestKeychain::getStatus(plat::KeychainRef keychain, uint32_t* status)
{
    std::lock_guard lock(mutex_);
    Entry* e = findLocked(keychain);
    // A keychain that is not among the entries, such as the default one, gives success and leaves
    // *status unwritten.
    if (e == nullptr)
        return plat::kStatusOK;
    *status = e->statusBits;
    return e->getStatusResult;
}

plat::OSStatus TestKeychain::lock(plat::KeychainRef keychain)
{
    std::lock_guard lock(mutex_);
    // Counted first, so refused locks and unknown keychains are included.
    ++lockCalls_;
    Entry* e = findLocked(keychain);
    if (e == nullptr)
        return plat::kStatusOK;
    // A refused lock leaves the keychain unlocked, as a later getStatus will show.
    if (e->lockResult == plat::kStatusOK)
        e->statusBits &= ~plat::kKeychainUnlocked;
    return e->lockResult;
}

plat::OSStatus TestKeychain::getCspHandle(plat::KeychainRef keychain, plat::CspHandle* csp)
{
    std::lock_guard lock(mutex_);
    Entry* e = findLocked(keychain);
    *csp = e != nullptr ? e->subserviceId : 0;
    // An unknown keychain gives handle 0 with success. A known one gets its handle written even if
    // its scripted result is a failure.
    return e != nullptr ? e->cspResult : plat::kStatusOK;
}

plat::OSStatus TestKeychain::getSubserviceUid(plat::CspHandle csp, plat::ServiceIdentity* identity)
{
    std::lock_guard lock(mutex_);
    *identity = plat::ServiceIdentity{};
    // Filled in before the lookup, so the id is there even when the entry's result is a failure.
    identity->subserviceId = static_cast<uint32_t>(csp);
    for (const Entry& e : entries_)
        if (e.subserviceId == csp)
            return e.subserviceResult;
    return plat::kStatusOK;
}

plat::OSStatus TestKeychain::mdsInitialize(const plat::DirectoryAllocators& allocators,
                                           plat::ModuleDirectory** functions, plat::DirectoryHandle* directory)
{
    std::lock_guard lock(mutex_);
    if (mdsInitializeResult_ != plat::kStatusOK)
        return mdsInitializeResult_;
    // Kept for dataGetFirst; a later session replaces them for all.
    allocators_ = allocators;
    *functions = directory_.get();
    *directory = 1;
    ++openSessions_;
    return plat::kStatusOK;
}

plat::OSStatus TestKeychain::mdsTerminate(plat::DirectoryHandle)
{
    std::lock_guard lock(mutex_);
    --openSessions_;
    return plat::kStatusOK;
}

plat::OSStatus TestKeychain::addCallback(plat::KeychainCallback callback, uint32_t eventMask, void* context)
{
    plat::OSStatus result;
    {
        std::unique_lock lock(mutex_);
        // Counted before the gate, so a test can see that a call has arrived while it is still
        // held.
        ++addCallbackCalls_;
        // Waiting gives up the mutex, so releaseAddCallback and the other methods can go on
        // meanwhile.
        gateChanged_.wait(lock, [this] { return !holdAddCallback_; });
        // Read after the gate opens, so a result set during the hold still takes effect.
        result = addCallbackResult_;
    }
    if (result != plat::kStatusOK)
        return result;
    // Registered after the mutex is released, so this class's lock is not held inside events_.
    return events_.addCallback(callback, eventMask, context);
}

void TestKeychain::runEventLoop()
{
    events_.run();
}
