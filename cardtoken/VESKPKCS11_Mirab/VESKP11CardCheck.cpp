/*
 * Decides whether a card can be used right now and traces the reason when it cannot. The steps can
 * be called singly or through VESKP11CardCheck, which maps each failure to the caller's own return
 * value.
 */
#include "VESKP11CardCheck.h"

#include "VESKP11Trace.h"
#include "VESKUtil.h"

namespace {

constexpr size_t kLineSize = 1024;

}  // namespace

bool VESKP11CardPresent(VESKHandle* card)
{
    int32_t present = 0;
    // Both parts are needed: the query itself must succeed and it must report a card. Starting
    // from 0 makes an unwritten result count as absent.
    return VESKGetCardStatus(card, &present) == 1 && present == 1;
}

bool VESKP11CardStatusStep(VESKHandle* card, const char* entryName, const char* srcPath, int32_t line)
{
    if (VESKP11CardPresent(card))
        return true;
    VESKTraceFormatted(VESK_PKCS11_GetEnv, VESK_TRACE_ERR, VESK_TRACE_PKCS11, srcPath, line, kLineSize,
                       "%s():VESK_CARD_EMPTY", entryName);
    return false;
}

bool VESKP11ActivationStep(VESKHandle* card, const char* entryName, const char* srcPath, int32_t line)
{
    if (VESKActivateApp(card) == 1)
        return true;
    VESKTraceFormatted(VESK_PKCS11_GetEnv, VESK_TRACE_ERR, VESK_TRACE_PKCS11, srcPath, line, kLineSize, "%s():bad card",
                       entryName);
    return false;
}

CK_RV VESKP11CardCheck(VESKHandle* card, const char* entryName, CK_RV noCard, CK_RV activationFailed,
                       const char* srcPath, int32_t line)
{
    // Status goes first, so an absent card is answered with noCard and no activation is tried on
    // it.
    if (!VESKP11CardStatusStep(card, entryName, srcPath, line))
        return noCard;
    if (!VESKP11ActivationStep(card, entryName, srcPath, line))
        return activationFailed;
    return CKR_OK;
}
