#include "VESKP11LoginExtend.h"

#include "VESKP11CardCheck.h"
#include "VESKP11Context.h"
#include "VESKP11Trace.h"
#include "VESKUtil.h"

namespace {

constexpr int64_t kNoCard = -1;
constexpr int64_t kUnknown = -2;
constexpr int64_t kBlocked = 0;
constexpr int64_t kTriesUnknown = 16;  // the card answered 63 00

// The remaining tries that the card's answer to the VERIFY without data tells.
int64_t remainFromStatusWord(int64_t sw)
{
    if (sw == 0x6300)
        return kTriesUnknown;
    if (sw >= 0x63C1 && sw <= 0x63CF)
        return sw & 0x0F;
    if (sw == 0x63C0 || sw == 0x6984) {
        P11_TRACE_ERR("VESKGetRemain():card locked");
        return kBlocked;
    }
    return kUnknown;
}

int64_t getRemain(CK_SESSION_HANDLE hSession, CK_ULONG userType)
{
    VESKP11Context* const context = veskP11Context;
    if (context == nullptr) {
        P11_TRACE_ERR("VESKGetRemain():veskP11Context = NULL");
        return kUnknown;
    }
    if (!VESKP11IsSessionHandle(hSession)) {
        P11_TRACE_ERR("VESKGetRemain():hSession != veskP11Context");
        return kUnknown;
    }
    if (userType != CKU_USER) {
        P11_TRACE_ERR("VESKGetRemain():userType != CKU_USER");
        return kUnknown;
    }
    if (context->cardHandle == nullptr) {
        P11_TRACE_ERR("VESKGetRemain():veskP11Context->cardHandle == NULL");
        return kUnknown;
    }
    if (!VESKP11_CARD_STATUS_STEP(context->cardHandle, "VESKGetRemain"))
        return kNoCard;
    if (!VESKP11_ACTIVATION_STEP(context->cardHandle, "VESKGetRemain"))
        return kUnknown;

    // The VERIFY without data asks the signature password's retry counter; its answer is the
    // status word in the error record, whatever the result.
    const int result = VESKLogin(context->cardHandle, 1, nullptr, 0);
    P11_TRACE_SYSERR("VESKLogin", result);
    VESKErrorInfo error{};
    const int read = VESKGetLastError(context->cardHandle, &error);
    if (read == 0) {
        P11_TRACE_SYSERR("VESKGetLastError", read);
        return kUnknown;
    }
    return remainFromStatusWord(error.detail);
}

}  // namespace

extern "C" {

int64_t VESKGetRemain(CK_SESSION_HANDLE hSession, CK_ULONG userType)
{
    P11_TRACE_ENTER("VESKGetRemain");
    P11_TRACE_IN("VESKGetRemain", "hSession=0x%08x", VESKTraceLow32(hSession));
    P11_TRACE_IN("VESKGetRemain", "userType=%d", VESKTraceLow32(userType));
    // The result is a count, not a return code: the exit line is written here, not by the frame.
    const int64_t remain = getRemain(hSession, userType);
    P11_TRACE_EXIT("VESKGetRemain", remain);
    return remain;
}

}  // extern "C"
