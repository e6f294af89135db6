// The card API's commands on a connected handle: files, the card application, passwords and the
// login probe.
#include "VESKUtil.h"

#include "VESKAPCommandIO.h"
#include "VESKCardFiles.h"
#include "VESKCardTrace.h"

namespace {

bool isPart(uint32_t part)
{
    return part == VESK_PART_SIGNATURE || part == VESK_PART_AUTHENTICATION;
}

bool isCertType(uint32_t certType)
{
    return certType == VESK_CERT_USER || certType == VESK_CERT_CA;
}

// A refused argument: {kind, 0} and its ERR line.
void refuse(VESKHandle* handle, uint64_t kind, const char* text, const char* srcPath, int32_t line)
{
    VESK_cmn_TraceErr(VESK_CRDLIB_GetEnv, VESK_TRACE_CRDLIB, srcPath, line, text);
    setError(&handle->error, kind, 0);
}
#define VESK_REFUSE(handle, kind, text) refuse((handle), (kind), (text), __FILE__, __LINE__)

// The login probe without the frame, for the operations that run it first.
bool probeLogin(VESKHandle* handle, uint32_t part)
{
    return CardGetLoginStatus(handle->cardHandle, part, &handle->error) == 0;
}

// The frame of an operation that runs one card command and checks no argument of its own: the
// command gets the connection and the record; when it fails, the ERR line "failure" names it.
template <typename Command>
int runCardCommand(VESKHandle* handle, const char* name, const char* failure, Command command)
{
    CRD_TRACE_ENTER(name);
    int result = 0;
    if (VESK_ACCEPT_HANDLE(handle)) {
        if (command(handle->cardHandle, &handle->error) != 0)
            CRD_TRACE_ERR(failure);
        else
            result = 1;
    }
    CRD_TRACE_EXIT(name, result);
    return result;
}

}  // namespace

extern "C" {

int VESKSelectFile(VESKHandle* handle, const uint8_t* fileId, int32_t count)
{
    // A negative count is out of range and refused by the transport.
    return runCardCommand(handle, "VESKSelectFile()", "CardSelectFile failed",
                          [&](SCARDHANDLE card, VESKErrorInfo* error) {
                              return CardSelectFile(card, fileId, static_cast<uint32_t>(count), error);
                          });
}

int VESKReadBinary(VESKHandle* handle, uint16_t offset, uint8_t* buffer, int32_t count)
{
    return runCardCommand(handle, "VESKReadBinary()", "CardReadBinary failed",
                          [&](SCARDHANDLE card, VESKErrorInfo* error) {
                              return CardReadBinary(card, offset, buffer, static_cast<uint32_t>(count), error);
                          });
}

int VESKActivateApp(VESKHandle* handle)
{
    return runCardCommand(handle, "VESKActivateApp()", "CardActivaApp failed", CardActivaApp);
}

int VESKActivateAppGetInfo(VESKHandle* handle, uint8_t* label)
{
    return runCardCommand(
        handle, "VESKActivateAppGetInfo()", "CardActivaAppGetInfo failed",
        [&](SCARDHANDLE card, VESKErrorInfo* error) { return CardActivaAppGetInfo(card, label, error); });
}

int VESKLogin(VESKHandle* handle, uint32_t part, const uint8_t* password, int32_t count)
{
    CRD_TRACE_ENTER("VESKLogin()");
    int result = 0;
    if (VESK_ACCEPT_HANDLE(handle)) {
        if (!isPart(part)) {
            VESK_REFUSE(handle, VESK_ERR_BAD_PARAMETER, "bad proc type");
        } else if (CardLogin(handle->cardHandle, part, password, static_cast<uint32_t>(count), &handle->error) != 0) {
            CRD_TRACE_ERR("CardLogin failed");
        } else {
            result = 1;
        }
    }
    CRD_TRACE_EXIT("VESKLogin()", result);
    return result;
}

int VESKLogout(VESKHandle* handle)
{
    CRD_TRACE_ENTER("VESKLogout()");
    const int result = VESK_ACCEPT_HANDLE(handle) ? 1 : 0;
    CRD_TRACE_EXIT("VESKLogout()", result);
    return result;
}

int VESKGetLoginStatus(VESKHandle* handle, uint32_t part)
{
    CRD_TRACE_ENTER("VESKGetLoginStatus()");
    int result = 0;
    if (VESK_ACCEPT_HANDLE(handle)) {
        if (!isPart(part))
            VESK_REFUSE(handle, VESK_ERR_BAD_PARAMETER, "bad proc type");
        else if (!probeLogin(handle, part))
            CRD_TRACE_ERR("CardGetLoginStatus failed");
        else
            result = 1;
    }
    CRD_TRACE_EXIT("VESKGetLoginStatus()", result);
    return result;
}

int VESKFindCert(VESKHandle* handle, uint32_t part, uint32_t certType)
{
    CRD_TRACE_ENTER("VESKFindCert()");
    int result = 0;
    if (VESK_ACCEPT_HANDLE(handle)) {
        // The type is checked only after the probe went to the card.
        if (!isPart(part)) {
            VESK_REFUSE(handle, VESK_ERR_BAD_PARAMETER, "bad proc type");
        } else if (!probeLogin(handle, part)) {
            VESK_REFUSE(handle, VESK_ERR_NOT_LOGGED_IN, "The card is not logged in");
        } else if (!isCertType(certType)) {
            VESK_REFUSE(handle, VESK_ERR_BAD_CERT_TYPE, "bad cert type");
        } else if (CardFindCert(handle->cardHandle, part, certType, &handle->error) != 0) {
            CRD_TRACE_ERR("CardFindCert failed");
        } else {
            result = 1;
        }
    }
    CRD_TRACE_EXIT("VESKFindCert()", result);
    return result;
}

int VESKChangePassword(VESKHandle* handle)
{
    CRD_TRACE_ENTER("VESKChangePassword()");
    if (VESK_ACCEPT_HANDLE(handle))
        VESK_REFUSE(handle, VESK_ERR_BAD_PARAMETER, "VESKChangePassword failed");
    CRD_TRACE_EXIT("VESKChangePassword()", 0);
    return 0;
}

}  // extern "C"
