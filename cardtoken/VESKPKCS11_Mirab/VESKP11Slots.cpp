/*
 * Answers PKCS #11 queries about the module's one slot, its token and its mechanisms. Each
 * exported C_ function traces its entry and passes the work to a counterpart in the unnamed
 * namespace, whose result goes through a frame macro. Slot and token answers come through the
 * context's cardHandle, mechanism answers from a constant table that needs no card handle. The
 * slot functions share the context's readerName: C_GetSlotList fetches and keeps it, C_GetSlotInfo
 * uses and frees it. The token query runs inside a session of its own.
 */
#include "VESKP11Slots.h"

#include "VESKP11CardCheck.h"
#include "VESKP11Context.h"
#include "VESKP11Frame.h"
#include "VESKP11Trace.h"
#include "VESKUtil.h"

#include <cstring>

extern "C" {

// The RSA row carries CKF_HW although verification runs on the host.
const VESKP11Mechanism supportedMechanisms[] = {
    {CKM_RSA_PKCS, 1024, 2048, CKF_HW | CKF_SIGN | CKF_VERIFY},
    {CKM_SHA_1, 0, 0, CKF_DIGEST},
    {CKM_SHA256, 0, 0, CKF_DIGEST},
};
// Follows the table by itself, 3 with the rows above. The header has to stay included here: its
// extern declarations give both constants external linkage, which a const at namespace scope would
// otherwise lack.
const CK_ULONG numSupportedMechanisms = sizeof supportedMechanisms / sizeof supportedMechanisms[0];

}  // extern "C"

namespace {

// No capacity given: only counting.
constexpr CK_ULONG kUnlimited = 0x7FFFFFFF;

// The output lines of C_GetTokenInfo; the text fields are not terminated.
void traceTokenInfo(const CK_TOKEN_INFO& info)
{
    // The cast lets %.*s print unsigned character fields. The number passed before each text is
    // the field's width and bounds the read, 32 for the label and 16 for the model, so it has to
    // match the structure.
    const auto text = [](const CK_UTF8CHAR* field) { return reinterpret_cast<const char*>(field); };
    P11_TRACE_OUT("C_GetTokenInfo", "pInfo->label=%.*s", 32, text(info.label));
    P11_TRACE_OUT("C_GetTokenInfo", "pInfo->manufacturerID=%.*s", 32, text(info.manufacturerID));
    P11_TRACE_OUT("C_GetTokenInfo", "pInfo->model=%.*s", 16, text(info.model));
    P11_TRACE_OUT("C_GetTokenInfo", "pInfo->serialNumber=%.*s", 16, text(info.serialNumber));
    P11_TRACE_OUT("C_GetTokenInfo", "pInfo->flags=0x%x", static_cast<unsigned>(info.flags));
    P11_TRACE_OUT("C_GetTokenInfo", "pInfo->ulMaxSessionCount=%d", VESKTraceLow32(info.ulMaxSessionCount));
    P11_TRACE_OUT("C_GetTokenInfo", "pInfo->ulSessionCount=%d", VESKTraceLow32(info.ulSessionCount));
    P11_TRACE_OUT("C_GetTokenInfo", "pInfo->ulMaxRwSessionCount=%d", VESKTraceLow32(info.ulMaxRwSessionCount));
    P11_TRACE_OUT("C_GetTokenInfo", "pInfo->ulRwSessionCount=%d", VESKTraceLow32(info.ulRwSessionCount));
    P11_TRACE_OUT("C_GetTokenInfo", "pInfo->ulMaxPinLen=%d", VESKTraceLow32(info.ulMaxPinLen));
    P11_TRACE_OUT("C_GetTokenInfo", "pInfo->ulMinPinLen=%d", VESKTraceLow32(info.ulMinPinLen));
    P11_TRACE_OUT("C_GetTokenInfo", "pInfo->ulTotalPublicMemory=%d", VESKTraceLow32(info.ulTotalPublicMemory));
    P11_TRACE_OUT("C_GetTokenInfo", "pInfo->ulFreePublicMemory=%d", VESKTraceLow32(info.ulFreePublicMemory));
    P11_TRACE_OUT("C_GetTokenInfo", "pInfo->ulTotalPrivateMemory=%d", VESKTraceLow32(info.ulTotalPrivateMemory));
    P11_TRACE_OUT("C_GetTokenInfo", "pInfo->ulFreePrivateMemory=%d", VESKTraceLow32(info.ulFreePrivateMemory));
    P11_TRACE_OUT("C_GetTokenInfo", "pInfo->hardwareVersion.major=%d", info.hardwareVersion.major);
    P11_TRACE_OUT("C_GetTokenInfo", "pInfo->hardwareVersion.minor=%d", info.hardwareVersion.minor);
    P11_TRACE_OUT("C_GetTokenInfo", "pInfo->firmwareVersion.major=%d", info.firmwareVersion.major);
    P11_TRACE_OUT("C_GetTokenInfo", "pInfo->firmwareVersion.minor=%d", info.firmwareVersion.minor);
    P11_TRACE_OUT("C_GetTokenInfo", "pInfo->utcTime:%.*s", 16, text(info.utcTime));
}

// Follows the two-call pattern of PKCS #11: a null pSlotList only asks for the count, otherwise
// *pulCount is the room on entry and the number of IDs written on return. A refusal leaves
// *pulCount untouched.
VESKP11Exit getSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount)
{
    if (veskP11Context == nullptr) {
        P11_TRACE_ERR("C_GetSlotList():veskP11Context == NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (pulCount == nullptr) {
        P11_TRACE_ERR("C_GetSlotList():pulCount == NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (pSlotList != nullptr && *pulCount == 0) {
        P11_TRACE_ERR("C_GetSlotList():pSlotList && *pulCount <= 0");
        return VESKP11_RV_DEFAULT;
    }
    if (veskP11Context->cardHandle == nullptr) {
        P11_TRACE_ERR("C_GetSlotList():cardHandle == NULL");
        return VESKP11_RV_DEFAULT;
    }

    // The name itself plays no part in this answer; it stays in the context for getSlotInfo.
    // numSlots, which bounds the loop below, is set nowhere else in this file.
    if (veskP11Context->readerName == nullptr) {
        VESKListReader(veskP11Context->cardHandle, &veskP11Context->readerName);
        veskP11Context->numSlots = 1;
    }
    // Has to be read before the next line clears *pulCount, which then serves as the write index.
    // Without a list the room is kUnlimited, so numSlots alone ends the loop.
    const CK_ULONG capacity = pSlotList != nullptr ? *pulCount : kUnlimited;
    *pulCount = 0;
    // The card status is queried whatever tokenPresent says; an empty reader is no refusal.
    for (CK_ULONG slot = 0; slot < veskP11Context->numSlots && slot < capacity; ++slot) {
        const bool present = VESKP11CardPresent(veskP11Context->cardHandle);
        // A missing card drops the slot only when the caller asked for slots with a token. With
        // one slot and an empty reader, CK_TRUE gives CKR_OK and a count of 0, while CK_FALSE
        // gives a count of 1.
        if (tokenPresent == CK_FALSE || present) {
            if (pSlotList != nullptr)
                pSlotList[*pulCount] = VESKP11_SLOT_ID;
            ++*pulCount;
        }
    }
    P11_TRACE_OUT("C_GetSlotList", "*pulCount=%d", VESKTraceLow32(*pulCount));
    if (pSlotList != nullptr)
        for (CK_ULONG i = 0; i < *pulCount; ++i)
            P11_TRACE_OUT("C_GetSlotList", "pSlotList[%d]=%d", VESKTraceLow32(i), VESKTraceLow32(pSlotList[i]));
    return CKR_OK;
}

// Describes the slot by the reader's name alone. pInfo is first written after the last refusal, so
// a failed call leaves it as it was.
VESKP11Exit getSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo)
{
    if (veskP11Context == nullptr) {
        P11_TRACE_ERR("C_GetSlotInfo():veskP11Context == NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (veskP11Context->cardHandle == nullptr) {
        P11_TRACE_ERR("C_GetSlotInfo():cardHandle == NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (pInfo == nullptr) {
        P11_TRACE_ERR("C_GetSlotInfo():pInfo == NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (slotID != VESKP11_SLOT_ID) {
        P11_TRACE_ERR("C_GetSlotInfo():slotID != 0");
        return VESKP11_RV_DEFAULT;
    }

    if (veskP11Context->readerName == nullptr) {
        const int fetched = VESKListReader(veskP11Context->cardHandle, &veskP11Context->readerName);
        if (fetched == 0) {
            P11_TRACE_SYSERR("VESKListReader", fetched);
            return VESKP11_RV_DEFAULT;
        }
    }
    // Blank-padded description; everything else, the manufacturer ID too, stays zero.
    memset(pInfo, 0, sizeof *pInfo);
    memset(pInfo->slotDescription, ' ', sizeof pInfo->slotDescription);
    // The description is a fixed 64-byte field without a terminator: a name of 10 characters is
    // followed by 54 blanks, one of 70 is cut to its first 64.
    const size_t length = strnlen(veskP11Context->readerName, sizeof pInfo->slotDescription);
    memcpy(pInfo->slotDescription, veskP11Context->readerName, length);

    P11_TRACE_OUT("C_GetSlotInfo", "pInfo->slotDescription=%.*s", 64,
                  reinterpret_cast<const char*>(pInfo->slotDescription));
    P11_TRACE_OUT("C_GetSlotInfo", "pInfo->manufacturerID=%.*s", 32,
                  reinterpret_cast<const char*>(pInfo->manufacturerID));
    P11_TRACE_OUT("C_GetSlotInfo", "pInfo->hardwareVersion.major:%d", pInfo->hardwareVersion.major);
    P11_TRACE_OUT("C_GetSlotInfo", "pInfo->hardwareVersion.minor:%d", pInfo->hardwareVersion.minor);
    P11_TRACE_OUT("C_GetSlotInfo", "pInfo->firmwareVersion.major:%d", pInfo->firmwareVersion.major);
    P11_TRACE_OUT("C_GetSlotInfo", "pInfo->firmwareVersion.minor:%d", pInfo->firmwareVersion.minor);

    // The next call that needs the name fetches it again.
    VESKFreeReader(veskP11Context->readerName);
    // A freed address left here would pass the null tests in getSlotList and above, and the next
    // C_GetSlotInfo would copy from it and free it a second time.
    veskP11Context->readerName = nullptr;
    return CKR_OK;
}

// A failed card status step answers CKR_TOKEN_NOT_PRESENT, the other refusals VESKP11_RV_DEFAULT.
// A wrong slot ID together with a missing card therefore reports the missing card.
VESKP11Exit getTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo)
{
    if (veskP11Context == nullptr) {
        P11_TRACE_ERR("C_GetTokenInfo():veskP11Context == NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (veskP11Context->cardHandle == nullptr) {
        P11_TRACE_ERR("C_GetTokenInfo():cardHandle == NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (pInfo == nullptr) {
        P11_TRACE_ERR("C_GetTokenInfo():pInfo == NULL");
        return VESKP11_RV_DEFAULT;
    }
    // The card is examined before the slot ID.
    if (!VESKP11_CARD_STATUS_STEP(veskP11Context->cardHandle, "C_GetTokenInfo"))
        return CKR_TOKEN_NOT_PRESENT;
    if (slotID != VESKP11_SLOT_ID) {
        P11_TRACE_ERR("C_GetTokenInfo():slotID != 0");
        return VESKP11_RV_DEFAULT;
    }

    // An internal session: with no session open it connects and activates, and its close
    // disconnects with a reset; beside an open session it only counts up and down.
    CK_SESSION_HANDLE session = 0;
    // A failed open returns at once, as there is no session to close. Every return after this
    // point has to close the session, or it would outlast the query.
    if (C_OpenSession(VESKP11_SLOT_ID, 0, nullptr, nullptr, &session) != CKR_OK)
        return VESKP11_RV_DEFAULT;
    const int result = VESKGetTokenInfo(veskP11Context->cardHandle, pInfo, sizeof *pInfo);
    if (result == 0) {
        P11_TRACE_SYSERR("VESKGetTokenInfo", result);
        C_CloseSession(session);
        return VESKP11_RV_DEFAULT;
    }
    traceTokenInfo(*pInfo);
    // The data is already in pInfo, so the result of the close does not change the answer.
    C_CloseSession(session);
    return CKR_OK;
}

// Needs the context but no card handle. Unlike getSlotList, it reports the full number of
// mechanisms even when the list is too short, so the caller learns the size to retry with.
VESKP11Exit getMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount)
{
    if (veskP11Context == nullptr) {
        P11_TRACE_ERR("C_GetMechanismList():veskP11Context == NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (pulCount == nullptr) {
        P11_TRACE_ERR("C_GetMechanismList():pulCount = NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (pMechanismList != nullptr && *pulCount == 0) {
        P11_TRACE_DBG("C_GetMechanismList():pMechanismList && *pulCount=0x00000000");
        return VESKP11_RV_DEFAULT;
    }
    if (slotID != VESKP11_SLOT_ID) {
        P11_TRACE_ERR("C_GetMechanismList():slotID != 0");
        return VESKP11_RV_DEFAULT;
    }

    // Kept because *pulCount is overwritten with the total before the room is compared. With room
    // for 2, two types are written, *pulCount becomes 3 and the answer is CKR_BUFFER_TOO_SMALL;
    // with room for 5, three are written and the answer is CKR_OK.
    const CK_ULONG capacity = *pulCount;
    if (pMechanismList != nullptr)
        for (CK_ULONG i = 0; i < numSupportedMechanisms && i < capacity; ++i)
            pMechanismList[i] = supportedMechanisms[i].type;
    *pulCount = numSupportedMechanisms;
    P11_TRACE_OUT("C_GetMechanismList", "*pulCount=%d", VESKTraceLow32(*pulCount));
    // Element 0 has been filled by now: a list with zero room was refused above, and the table has
    // at least one row.
    if (pMechanismList != nullptr)
        P11_TRACE_OUT("C_GetMechanismList", "pMechanismList[0]=0x%08x", static_cast<unsigned>(pMechanismList[0]));
    if (pMechanismList != nullptr && capacity < numSupportedMechanisms)
        return CKR_BUFFER_TOO_SMALL;
    return CKR_OK;
}

// Searches the table row by row and copies the key sizes and flags of the match: CKM_RSA_PKCS
// gives 1024 and 2048, CKM_SHA256 gives 0 and 0, as a digest has no key. pInfo keeps its contents
// when the type is not found.
VESKP11Exit getMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo)
{
    if (veskP11Context == nullptr) {
        P11_TRACE_ERR("C_GetMechanismInfo():veskP11Context = NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (pInfo == nullptr) {
        P11_TRACE_ERR("C_GetMechanismInfo():pInfo = NULL");
        return VESKP11_RV_DEFAULT;
    }
    if (slotID != VESKP11_SLOT_ID) {
        P11_TRACE_ERR("C_GetMechanismInfo():slotID != 0");
        return VESKP11_RV_DEFAULT;
    }

    for (CK_ULONG i = 0; i < numSupportedMechanisms; ++i) {
        const VESKP11Mechanism& row = supportedMechanisms[i];
        if (row.type != type)
            continue;
        pInfo->ulMinKeySize = row.ulMinKeySize;
        pInfo->ulMaxKeySize = row.ulMaxKeySize;
        pInfo->flags = row.flags;
        P11_TRACE_OUT("C_GetMechanismInfo", "type:0x%08x", static_cast<unsigned>(type));
        P11_TRACE_OUT("C_GetMechanismInfo", "pInfo->ulMinKeySize=%d", VESKTraceLow32(pInfo->ulMinKeySize));
        P11_TRACE_OUT("C_GetMechanismInfo", "pInfo->ulMaxKeySize=%d", VESKTraceLow32(pInfo->ulMaxKeySize));
        P11_TRACE_OUT("C_GetMechanismInfo", "pInfo->flags=0x%08x", static_cast<unsigned>(pInfo->flags));
        return CKR_OK;
    }
    // An unknown type fails without a line of its own.
    return VESKP11_RV_DEFAULT;
}

}  // namespace

extern "C" {

// The inputs are traced ahead of all checks, so refused calls show their arguments too. *pulCount
// needs its own null test here, because a null pulCount is refused only later, in getSlotList.
CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount)
{
    P11_TRACE_ENTER("C_GetSlotList");
    P11_TRACE_IN("C_GetSlotList", "tokenPresent=%d", tokenPresent);
    P11_TRACE_IN("C_GetSlotList", "pSlotList=0x%08x", VESKTraceLow32(pSlotList));
    if (pulCount != nullptr)
        P11_TRACE_IN("C_GetSlotList", "*pulCount=%d", VESKTraceLow32(*pulCount));
    P11_FRAME_RETURN("C_GetSlotList", getSlotList(tokenPresent, pSlotList, pulCount));
}

CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo)
{
    P11_TRACE_ENTER("C_GetSlotInfo");
    P11_TRACE_IN("C_GetSlotInfo", "slotID=%d", VESKTraceLow32(slotID));
    P11_TRACE_IN("C_GetSlotInfo", "pInfo=0x%08x", VESKTraceLow32(pInfo));
    P11_FRAME_RETURN_TEXT("C_GetSlotInfo:end", getSlotInfo(slotID, pInfo));
}

// The body calls the exported C_OpenSession and C_CloseSession, so both run while this entry point
// is still active. A lock they also take may be held across the body only if it is recursive.
CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo)
{
    P11_TRACE_ENTER("C_GetTokenInfo");
    P11_TRACE_IN("C_GetTokenInfo", "slotID=%d", VESKTraceLow32(slotID));
    P11_TRACE_IN("C_GetTokenInfo", "pInfo=0x%08x", VESKTraceLow32(pInfo));
    P11_FRAME_RETURN("C_GetTokenInfo", getTokenInfo(slotID, pInfo));
}

CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount)
{
    P11_TRACE_ENTER("C_GetMechanismList");
    P11_TRACE_IN("C_GetMechanismList", "slotID=%d", VESKTraceLow32(slotID));
    P11_TRACE_IN("C_GetMechanismList", "pMechanismList=0x%08x", VESKTraceLow32(pMechanismList));
    P11_TRACE_IN("C_GetMechanismList", "pulCount=0x%08x", VESKTraceLow32(pulCount));
    if (pulCount != nullptr)
        P11_TRACE_IN("C_GetMechanismList", "*pulCount=%d", VESKTraceLow32(*pulCount));
    P11_FRAME_RETURN("C_GetMechanismList", getMechanismList(slotID, pMechanismList, pulCount));
}

// Has no input lines; the type reaches the trace only through the output lines of a successful
// lookup.
CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo)
{
    P11_TRACE_ENTER("C_GetMechanismInfo");
    P11_FRAME_RETURN("C_GetMechanismInfo", getMechanismInfo(slotID, type, pInfo));
}

}  // extern "C"
