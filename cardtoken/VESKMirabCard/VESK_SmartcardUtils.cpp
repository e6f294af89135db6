/*
 * Finds the keychain that the platform made for the identity card and locks it before the card
 * library connects. VESKSmartcardVeskKeychainLock asks VESKSmartcardCopy for the keychain, which
 * walks the dynamic search list and has VESKSmartcardCopyInfo read a record for one candidate
 * after another, until isCardKeychain accepts one. The record comes from the platform's module
 * directory, looked up by the subservice id of the keychain's crypto provider. Failures travel up
 * as the platform status, with 1 stored in the caller's error flag, which must not be null.
 */
#include "VESK_SmartcardUtils.h"

#include "PlatformTime.h"
#include "VESKCardTrace.h"
#include "VESKEventThread.h"
#include "ValueHelpers.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr uint32_t kSmartcardRecordType = 0x40000008;
constexpr const char* kDirectoryName = "MDS CDSA Directory";
// The module directory knows the smart-card token services by this module id.
constexpr std::string_view kTokenModuleId = "{87191ca8-0fc9-11d4-849a-000502b52122}";
constexpr uint32_t kLockWaitMilliseconds = 2000;

void* MyMalloc(size_t size)
{
    return malloc(size);
}

void MyFree(void* block)
{
    free(block);
}

void* MyRealloc(void* block, size_t size)
{
    return realloc(block, size);
}

void* MyCalloc(uint32_t count, size_t size)
{
    return calloc(count, size);
}

// The directory receives this table when it is opened, and freeAttributeValues releases the
// returned values through the same table, so allocation and release stay paired. Changing one
// function means changing its partners.
const plat::DirectoryAllocators kAllocators = {MyMalloc, MyFree, MyRealloc, MyCalloc};

// The attributes asked back, in this order; numbers are stored as numbers, the rest as text.
struct AskedAttribute {
    const char* name;
    plat::AttributeFormat format;
};
constexpr AskedAttribute kAskedAttributes[] = {
    // clang-format off
    {"ModuleID", plat::AttributeFormat::String},
    {"SSID", plat::AttributeFormat::Uint32},
    {"ScDesc", plat::AttributeFormat::String},
    {"ScVendor", plat::AttributeFormat::String},
    {"ScVersion", plat::AttributeFormat::String},
    {"ScFirmwareVersion", plat::AttributeFormat::String},
    {"ScFlags", plat::AttributeFormat::Uint32},
    {"ScCustomFlags", plat::AttributeFormat::Uint32},
    {"ScSerialNumber", plat::AttributeFormat::String},
    // clang-format on
};

// Two conditions pick the record: the fixed token module id and the subservice id of one
// keychain's provider. Without the second, the query would not be tied to the keychain being
// examined.
plat::DirectoryQuery smartcardQuery(uint32_t subserviceId)
{
    plat::DirectoryQuery query;
    query.recordType = kSmartcardRecordType;
    plat::DirectoryPredicate module;
    module.attributeName = "ModuleID";
    module.format = plat::AttributeFormat::String;
    // The text goes in without a terminating zero: 38 bytes, braces included.
    module.value.assign(kTokenModuleId.begin(), kTokenModuleId.end());
    plat::DirectoryPredicate ssid;
    ssid.attributeName = "SSID";
    ssid.format = plat::AttributeFormat::Uint32;
    ssid.value.resize(sizeof subserviceId);
    // The number is stored as its four bytes in host order, so id 3 becomes 03 00 00 00 on a
    // little-endian machine.
    memcpy(ssid.value.data(), &subserviceId, sizeof subserviceId);
    query.predicates = {module, ssid};
    return query;
}

// Builds the list that is both request and answer: names and formats go in here, and the query
// fills in the data and length that makeRecord reads.
plat::DirectoryRecordAttributes askedAttributes()
{
    plat::DirectoryRecordAttributes attributes;
    attributes.recordType = kSmartcardRecordType;
    attributes.semanticInformation = 0;
    for (const AskedAttribute& a : kAskedAttributes) {
        plat::DirectoryAttribute attribute;
        attribute.name = a.name;
        attribute.format = a.format;
        attributes.attributes.push_back(attribute);
    }
    return attributes;
}

void setNumber(plat::Value* record, const char* key, int32_t number)
{
    // Either object may fail to be created. The entry is then left out and the rest of the record
    // is still built.
    plat::ValueHolder k(plat::makeString(key, plat::TextEncoding::ASCII));
    plat::ValueHolder n(CFNumberWithInt(number));
    if (k && n)
        record->set(k.get(), n.get());
}

// The record from the values the query returned; an attribute without a value, or one that does
// not convert, is left out.
plat::Value* makeRecord(const plat::DirectoryRecordAttributes& attributes)
{
    // The caller owns the returned dictionary. Null means that it could not be created, which
    // readDirectoryRecord does not treat as a failure, so its callers can meet a null record
    // together with a success status.
    plat::Value* record = plat::makeDictionary();
    if (record == nullptr)
        return nullptr;
    setNumber(record, "DataRecordType", static_cast<int32_t>(attributes.recordType));
    setNumber(record, "SemanticInformation", static_cast<int32_t>(attributes.semanticInformation));
    for (const plat::DirectoryAttribute& a : attributes.attributes) {
        if (a.data == nullptr)
            continue;
        plat::ValueHolder key(plat::makeString(a.name, plat::TextEncoding::ASCII));
        // This only wraps the attribute's own bytes, so the conversion has to happen before
        // freeAttributeValues runs.
        const PlatCountedData bytes{a.length, a.data};
        if (a.format == plat::AttributeFormat::String)
            CFDictionarySetCssmDataAsString(record, key.get(), &bytes);
        else
            CFDictionarySetCssmDataAsNumber(record, key.get(), &bytes);
    }
    return record;
}

// Attributes that received no value are passed along too, as free accepts null. Clearing pointer
// and length leaves nothing behind that could be freed or read a second time.
void freeAttributeValues(plat::DirectoryRecordAttributes* attributes)
{
    for (plat::DirectoryAttribute& a : attributes->attributes) {
        kAllocators.release(a.data);
        a.data = nullptr;
        a.length = 0;
    }
}

bool startsWith(const plat::Value* record, const char* key, std::string_view prefix)
{
    const plat::Value* value = record->get(key);
    // A missing entry, or one that is not text, counts as no match, because text() is read only
    // after the kind has been checked.
    return value != nullptr && value->kind() == plat::Value::Kind::String && value->text().starts_with(prefix);
}

// The keychain belongs to the identity card.
bool isCardKeychain(const plat::Value* record)
{
    // One matching entry is enough: a description such as "VESK Card" is accepted whatever the
    // serial number says. A null record is no match, so the search goes on to the next keychain.
    return record != nullptr
           && (startsWith(record, "ScSerialNumber", "VESKAPICCTOKEN") || startsWith(record, "ScDesc", "VESK"));
}

// The subservice id of the keychain's cryptographic service provider.
int32_t subserviceOf(plat::KeychainRef keychain, uint32_t* subserviceId)
{
    // Two steps are needed because the directory is searched by subservice id, while a keychain
    // only leads to a provider handle. *subserviceId is written only when both succeed.
    plat::KeychainServices& services = plat::keychainServices();
    plat::CspHandle csp = 0;
    CRD_TRACE_DBG("call SecKeychainGetCSPHandle");
    int32_t status = services.getCspHandle(keychain, &csp);
    if (status != plat::kStatusOK) {
        CRD_TRACE_SYSERR("SecKeychainGetCSPHandle()", status);
        return status;
    }
    plat::ServiceIdentity identity;
    CRD_TRACE_DBG("call CSSM_GetSubserviceUIDFromHandle");
    status = services.getSubserviceUid(csp, &identity);
    if (status != plat::kStatusOK) {
        CRD_TRACE_SYSERR("CSSM_GetSubserviceUIDFromHandle()", status);
        return status;
    }
    *subserviceId = identity.subserviceId;
    return plat::kStatusOK;
}

// The first smart-card record of the service in the module directory, handed out when asked for.
// What was opened is closed again in reverse order, also after a failure.
int32_t readDirectoryRecord(uint32_t subserviceId, plat::Value** record)
{
    plat::KeychainServices& services = plat::keychainServices();
    plat::ModuleDirectory* directory = nullptr;
    plat::DirectoryHandle directoryHandle = 0;
    CRD_TRACE_DBG("call MDS_Initialize");
    // Nothing has been opened if this fails, so it is the one failure that returns at once. From
    // here on each path has to reach mdsTerminate.
    int32_t status = services.mdsInitialize(kAllocators, &directory, &directoryHandle);
    if (status != plat::kStatusOK) {
        CRD_TRACE_SYSERR("MDS_Initialize()", status);
        return status;
    }
    plat::DatabaseHandle database = 0;
    CRD_TRACE_DBG("call DbOpen");
    status = directory->dbOpen(directoryHandle, kDirectoryName, plat::kDbAccessRead, &database);
    if (status != plat::kStatusOK) {
        CRD_TRACE_SYSERR("DbOpen()", status);
    } else {
        const plat::DirectoryQuery query = smartcardQuery(subserviceId);
        plat::DirectoryRecordAttributes attributes = askedAttributes();
        plat::UniqueRecordRef unique = 0;
        CRD_TRACE_DBG("call DataGetFirst");
        status = directory->dataGetFirst(directoryHandle, database, query, &attributes, &unique);
        // Finding no record also arrives here as a status other than success, and it is passed on
        // like any other failure.
        if (status != plat::kStatusOK) {
            CRD_TRACE_SYSERR("DataGetFirst()", status);
        } else {
            // The record is built while the attribute values and the unique record still exist;
            // both are given back right after.
            plat::Value* made = makeRecord(attributes);
            if (record != nullptr)
                *record = made;
            else
                plat::release(made);
            CRD_TRACE_DBG("call FreeUniqueRecord");
            directory->freeUniqueRecord(directoryHandle, database, unique);
        }
        // Runs after a failed query as well, so values filled in before the failure are not
        // leaked.
        freeAttributeValues(&attributes);
        CRD_TRACE_DBG("call DbClose");
        directory->dbClose(directoryHandle, database);
    }
    CRD_TRACE_DBG("call MDS_Terminate");
    // The results of closing and terminating are not looked at; the returned status is that of the
    // open or the query.
    services.mdsTerminate(directoryHandle);
    return status;
}

}  // namespace

// Makes sure that the card's keychain is not unlocked when the library goes on to connect. Having
// no card, no matching keychain or an already locked one is success without any wait. Otherwise
// the call may block for two seconds.
int32_t VESKSmartcardVeskKeychainLock(int32_t* errorFlag)
{
    CRD_TRACE_ENTER("VESKSmartcardVeskKeychainLock()");
    int32_t result = plat::kStatusOK;
    plat::KeychainRef keychain = nullptr;
    // With a count of 0 the whole directory search is skipped and the call succeeds at once.
    if (ETGetSmartcardCount() > 0) {
        result = VESKSmartcardCopy(&keychain, errorFlag);
        if (result != plat::kStatusOK) {
            CRD_TRACE_ERR("VESKSmartcardCopy failed");
        } else if (keychain != nullptr) {
            plat::KeychainServices& services = plat::keychainServices();
            uint32_t status = 0;
            CRD_TRACE_DBG("call SecKeychainGetStatus");
            const plat::OSStatus queried = services.getStatus(keychain, &status);
            // A device reset is not treated as an error: the result stays at success, no lock is
            // attempted, and the call only waits 2000 ms for the device to settle.
            if (queried == plat::errSecDeviceReset) {
                CRD_TRACE_DBG("status = errSecDeviceReset");
                plat::timeServices().sleepMilliseconds(kLockWaitMilliseconds);
            } else if (queried != plat::kStatusOK) {
                CRD_TRACE_SYSERR("SecKeychainGetStatus()", queried);
                *errorFlag = 1;
                result = queried;
            } else if ((status & plat::kKeychainUnlocked) != 0) {
                CRD_TRACE_DBG("call SecKeychainLock");
                const plat::OSStatus locked = services.lock(keychain);
                if (locked != plat::kStatusOK) {
                    CRD_TRACE_SYSERR("SecKeychainLock()", locked);
                    *errorFlag = 1;
                    result = locked;
                } else {
                    // Give the platform time to finish with the card before we connect.
                    plat::timeServices().sleepMilliseconds(kLockWaitMilliseconds);
                }
            }
        }
    }
    // Gives back the reference that VESKSmartcardCopy retained. All paths come through here,
    // including those where the keychain is still null.
    plat::releaseKeychain(keychain);
    CRD_TRACE_EXIT("VESKSmartcardVeskKeychainLock()", result);
    return result;
}

extern "C" {

// On a match the caller receives its own reference and must release it. When nothing matches, the
// result is success with *keychain set to null; if the search list itself cannot be read,
// *keychain is left as it was.
int32_t VESKSmartcardCopy(plat::KeychainRef* keychain, int32_t* errorFlag)
{
    CRD_TRACE_ENTER("VESKSmartcardCopy()");
    plat::KeychainList list;
    CRD_TRACE_DBG("call SecKeychainCopyDomainSearchList");
    int32_t result = plat::keychainServices().copyDomainSearchList(plat::KeychainDomain::Dynamic, &list);
    if (result != plat::kStatusOK) {
        CRD_TRACE_SYSERR("SecKeychainCopyDomainSearchList()", result);
        *errorFlag = 1;
    } else {
        if (keychain != nullptr)
            *keychain = nullptr;
        if (list.count() == 0)
            CRD_TRACE_DBG("The card was not found");
        for (size_t i = 0; i < list.count(); ++i) {
            CRD_TRACE_DBG("call CFArrayGetValueAtIndex");
            plat::KeychainRef candidate = list.at(i);
            plat::Value* record = nullptr;
            result = VESKSmartcardCopyInfo(candidate, &record, errorFlag);
            if (result != plat::kStatusOK) {
                // One unreadable record fails the whole search.
                CRD_TRACE_ERR("VESKSmartcardCopyInfo failed");
                *errorFlag = 1;
                break;
            }
            // The answer is taken before the record is released, since the check reads the
            // record's text.
            const bool match = isCardKeychain(record);
            plat::release(record);
            if (match) {
                // The candidate comes from the local list, so it is retained here to stay valid
                // once that list is gone.
                if (keychain != nullptr)
                    *keychain = plat::retainKeychain(candidate);
                break;
            }
            CRD_TRACE_DBG("The card is not VESK card");
        }
    }
    CRD_TRACE_EXIT("VESKSmartcardCopy()", result);
    return result;
}

// Joins the two lookups: keychain to subservice id, then id to directory record. The directory is
// not opened when the first one fails, and *record is written only after a successful query. The
// caller releases the record.
int32_t VESKSmartcardCopyInfo(plat::KeychainRef keychain, plat::Value** record, int32_t* errorFlag)
{
    CRD_TRACE_ENTER("VESKSmartcardCopyInfo()");
    uint32_t subserviceId = 0;
    int32_t result = subserviceOf(keychain, &subserviceId);
    if (result == plat::kStatusOK)
        result = readDirectoryRecord(subserviceId, record);
    if (result != plat::kStatusOK)
        *errorFlag = 1;
    CRD_TRACE_EXIT("VESKSmartcardCopyInfo()", result);
    return result;
}

}  // extern "C"
