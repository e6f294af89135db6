// Connection to the card: exclusive, or shared under the named semaphore when another application
// holds the card.
#include "VESKAPCommandIO.h"

#include "VESKCardTrace.h"

#include <fcntl.h>

sem_t* g_phsemaphore = SEM_FAILED;

namespace {

constexpr const char* kSemaphoreName = "/VESKMirabCard_CardConnect";
constexpr mode_t kSemaphoreMode = 0664;

// The semaphore is never waited on: its existence alone marks that one process of this module is
// on the shared path. The process forgets it whether or not closing and unlinking work.
void releaseSemaphore()
{
    if (sem_close(g_phsemaphore) != 0)
        CRD_TRACE_WARN("semaphore is not closed.");
    g_phsemaphore = SEM_FAILED;
    if (sem_unlink(kSemaphoreName) != 0)
        CRD_TRACE_WARN("semaphore is not deleted.");
}

}  // namespace

extern "C" {

uint64_t CardConnect(SCARDCONTEXT context, SCARDHANDLE* card, const char* readerName, VESKErrorInfo* error)
{
    CRD_TRACE_ENTER("CardConnect");
    uint64_t result = 0;
    bool createdSemaphore = false;
    SCARDHANDLE connected = 0;
    DWORD protocol = 0;
    CRD_TRACE_DBG("call SCardConnect");
    LONG status = SCardConnect(context, readerName, SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                               &connected, &protocol);
    if (status == SCARD_E_SHARING_VIOLATION) {
        // Another application holds the card: share it, but only one process of ours at a time.
        sem_t* semaphore = sem_open(kSemaphoreName, O_CREAT | O_EXCL, kSemaphoreMode, 1);
        if (semaphore == SEM_FAILED) {
            CRD_TRACE_WARN("semaphore is already opened.");
        } else {
            g_phsemaphore = semaphore;
            createdSemaphore = true;
            CRD_TRACE_DBG("call SCardConnect(SHARED)");
            status = SCardConnect(context, readerName, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                                  &connected, &protocol);
        }
    }
    if (status != SCARD_S_SUCCESS) {
        result = CRD_PCSC_FAILED("SCardConnect", status, error);
        if (createdSemaphore)
            releaseSemaphore();
    } else {
        *card = connected;
    }
    CRD_TRACE_EXIT("CardConnect", result);
    return result;
}

uint64_t CardDisconnect(SCARDHANDLE card, VESKErrorInfo* error)
{
    CRD_TRACE_ENTER("CardDisconnect");
    uint64_t result = 0;
    CRD_TRACE_DBG("call SCardDisconnect");
    const LONG status = SCardDisconnect(card, SCARD_RESET_CARD);
    if (status != SCARD_S_SUCCESS) {
        result = CRD_PCSC_FAILED("SCardDisconnect", status, error);
    }
    // Also after a failed disconnect: the marker must not outlive our use of the card.
    if (g_phsemaphore != SEM_FAILED)
        releaseSemaphore();
    CRD_TRACE_EXIT("CardDisconnect", result);
    return result;
}

}  // extern "C"
