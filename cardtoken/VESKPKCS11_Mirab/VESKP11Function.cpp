/*
 * Hands the application the table through which it reaches the module's other entry points. The
 * table is one static object filled in when the module is built, so C_GetFunctionList only stores
 * its address and never looks at the module context, which lets it run before C_Initialize.
 * Positions without an implementation are null, so a caller has to test a pointer before calling
 * through it. The assertion at the end ties the table to the header's layout: with 8-byte
 * pointers, the part from C_Initialize on must be 544 bytes, which is 68 pointers.
 */
#include "VESKP11ReturnCodes.h"
#include "VESKP11Trace.h"

#include <p11-kit/pkcs11.h>

#include <cstddef>

namespace {

// The function list, in the standard's order: 28 entry points, the other 40 positions null (no
// stubs). C_GetObjectSize is exported by name but its position stays empty. Its version is {2, 2}.
CK_FUNCTION_LIST myFunctionList = {
    .version = {2, 2},
    .C_Initialize = C_Initialize,                // 1
    .C_Finalize = C_Finalize,                    // 2
    .C_GetInfo = C_GetInfo,                      // 3
    .C_GetFunctionList = C_GetFunctionList,      // 4
    .C_GetSlotList = C_GetSlotList,              // 5
    .C_GetSlotInfo = C_GetSlotInfo,              // 6
    .C_GetTokenInfo = C_GetTokenInfo,            // 7
    .C_GetMechanismList = C_GetMechanismList,    // 8
    .C_GetMechanismInfo = C_GetMechanismInfo,    // 9
    .C_InitToken = nullptr,                      // 10
    .C_InitPIN = nullptr,                        // 11
    .C_SetPIN = nullptr,                         // 12
    .C_OpenSession = C_OpenSession,              // 13
    .C_CloseSession = C_CloseSession,            // 14
    .C_CloseAllSessions = C_CloseAllSessions,    // 15
    .C_GetSessionInfo = C_GetSessionInfo,        // 16
    .C_GetOperationState = nullptr,              // 17
    .C_SetOperationState = nullptr,              // 18
    .C_Login = C_Login,                          // 19
    .C_Logout = C_Logout,                        // 20
    .C_CreateObject = C_CreateObject,            // 21
    .C_CopyObject = nullptr,                     // 22
    .C_DestroyObject = C_DestroyObject,          // 23
    .C_GetObjectSize = nullptr,                  // 24
    .C_GetAttributeValue = C_GetAttributeValue,  // 25
    .C_SetAttributeValue = nullptr,              // 26
    .C_FindObjectsInit = C_FindObjectsInit,      // 27
    .C_FindObjects = C_FindObjects,              // 28
    .C_FindObjectsFinal = C_FindObjectsFinal,    // 29
    .C_EncryptInit = nullptr,                    // 30
    .C_Encrypt = nullptr,                        // 31
    .C_EncryptUpdate = nullptr,                  // 32
    .C_EncryptFinal = nullptr,                   // 33
    .C_DecryptInit = nullptr,                    // 34
    .C_Decrypt = nullptr,                        // 35
    .C_DecryptUpdate = nullptr,                  // 36
    .C_DecryptFinal = nullptr,                   // 37
    .C_DigestInit = C_DigestInit,                // 38
    .C_Digest = nullptr,                         // 39
    .C_DigestUpdate = C_DigestUpdate,            // 40
    .C_DigestKey = nullptr,                      // 41
    .C_DigestFinal = C_DigestFinal,              // 42
    .C_SignInit = C_SignInit,                    // 43
    .C_Sign = C_Sign,                            // 44
    .C_SignUpdate = nullptr,                     // 45
    .C_SignFinal = nullptr,                      // 46
    .C_SignRecoverInit = nullptr,                // 47
    .C_SignRecover = nullptr,                    // 48
    .C_VerifyInit = C_VerifyInit,                // 49
    .C_Verify = C_Verify,                        // 50
    .C_VerifyUpdate = nullptr,                   // 51
    .C_VerifyFinal = nullptr,                    // 52
    .C_VerifyRecoverInit = nullptr,              // 53
    .C_VerifyRecover = nullptr,                  // 54
    .C_DigestEncryptUpdate = nullptr,            // 55
    .C_DecryptDigestUpdate = nullptr,            // 56
    .C_SignEncryptUpdate = nullptr,              // 57
    .C_DecryptVerifyUpdate = nullptr,            // 58
    .C_GenerateKey = nullptr,                    // 59
    .C_GenerateKeyPair = nullptr,                // 60
    .C_WrapKey = nullptr,                        // 61
    .C_UnwrapKey = nullptr,                      // 62
    .C_DeriveKey = nullptr,                      // 63
    .C_SeedRandom = nullptr,                     // 64
    .C_GenerateRandom = nullptr,                 // 65
    .C_GetFunctionStatus = nullptr,              // 66
    .C_CancelFunction = nullptr,                 // 67
    .C_WaitForSlotEvent = nullptr,               // 68
};

}  // namespace

// Each successful call gives out the same address. The table belongs to the module: the caller
// must not free it, and the pointer is good only while the module stays loaded. The table is not
// const, so a write through the pointer would be seen by everyone who holds it.
extern "C" CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList)
{
    // The result starts as the failure value, and only the branch that stores the table replaces
    // it. A path added later therefore fails unless it sets CKR_OK itself.
    CK_RV rv = VESKP11_RV_DEFAULT;
    // The enter and exit lines are written here directly instead of through P11_FRAME_RETURN, so
    // both branches have to run on to the single return at the end. An early return would leave an
    // enter line without its exit line.
    P11_TRACE_ENTER("C_GetFunctionList");
    P11_TRACE_IN("C_GetFunctionList", "ppFunctionList=0x%08x", VESKTraceLow32(ppFunctionList));
    // The pointer is tested after the parameter line, so a call with null still leaves its
    // argument in the trace. Nothing is written through it in that case.
    if (ppFunctionList == nullptr) {
        P11_TRACE_ERR("C_GetFunctionList():ppFunctionList == NULL");
    } else {
        *ppFunctionList = &myFunctionList;
        // Traced after the store, with the address of the table itself, so the line shows what the
        // caller now holds without reading back through its pointer.
        P11_TRACE_OUT("C_GetFunctionList", "*ppFunctionList=0x%08x", VESKTraceLow32(&myFunctionList));
        rv = CKR_OK;
    }
    // Reached by both branches, so the exit line carries the failure value as well as CKR_OK.
    P11_TRACE_EXIT("C_GetFunctionList", rv);
    return rv;
}

// The standard's 68 entry slots after the version.
static_assert((sizeof(CK_FUNCTION_LIST) - offsetof(CK_FUNCTION_LIST, C_Initialize)) / sizeof(void*) == 68);
