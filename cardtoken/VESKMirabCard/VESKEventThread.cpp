#include "VESKEventThread.h"

#include "PlatformTime.h"
#include "VESKCardGlobals.h"
#include "VESKCardTrace.h"

extern "C" {

unsigned char gMultiThreaded = 0;
pthread_t gEventThread;
std::atomic<unsigned char> gEndCallBack{0};
pthread_mutex_t gMutex = PTHREAD_MUTEX_INITIALIZER;
int32_t gSmartcardCount = 0;

}  // extern "C"

namespace {

constexpr uint32_t kPassMilliseconds = 100;
constexpr double kMaxWaitSeconds = 1.0;

}  // namespace

int ETInitialize()
{
    CRD_TRACE_ENTER("ETInitialize()");
    if (!gMultiThreaded) {
        // gMutex is initialised statically, before any thread can start; initialising it a
        // second time (here, or on a retry after a failed start) would be undefined.
        const int status = pthread_create(&gEventThread, nullptr, ETEventThread, nullptr);
        if (status != 0) {
            // Nothing to wait for; a later initialisation tries again.
            CRD_TRACE_SYSERR("pthread_create", status);
        } else {
            gMultiThreaded = 1;
            // The handle is made whether or not the thread reported in time.
            plat::TimeServices& time = plat::timeServices();
            const double start = time.absoluteSeconds();
            for (;;) {
                const double pass = time.absoluteSeconds();
                time.sleepMilliseconds(kPassMilliseconds);
                if (gEndCallBack.load())
                    break;
                if (pass - start > kMaxWaitSeconds)
                    break;
            }
        }
    }
    CRD_TRACE_EXIT("ETInitialize()", 1);
    return 1;
}

int ETFinalize()
{
    CRD_TRACE_ENTER("ETFinalize()");
    CRD_TRACE_EXIT("ETFinalize()", 1);
    return 1;
}

void* ETEventThread(void* context)
{
    CRD_TRACE_ENTER("ETEventThread()");
    plat::KeychainServices& services = plat::keychainServices();
    CRD_TRACE_DBG("call SecKeychainAddCallback");
    const plat::OSStatus status = services.addCallback(ETEventCallback, plat::kKeychainListChangedMask, context);
    if (status != plat::kStatusOK)
        CRD_TRACE_SYSERR("SecKeychainAddCallback()", status);
    // The first count, as if the list had just changed.
    ETEventCallback(plat::kKeychainListChangedEvent, nullptr, context);
    gEndCallBack.store(1);
    CRD_TRACE_EXIT("ETEventThread()", status);
    services.runEventLoop();
    return nullptr;
}

plat::OSStatus ETEventCallback(plat::KeychainEvent, plat::KeychainCallbackInfo*, void*)
{
    CRD_TRACE_DBG("call SecKeychainCopyDomainSearchList");
    plat::KeychainList list;
    const plat::OSStatus status = plat::keychainServices().copyDomainSearchList(plat::KeychainDomain::Dynamic, &list);
    if (status != plat::kStatusOK) {
        CRD_TRACE_SYSERR("SecKeychainCopyDomainSearchList()", status);
        return plat::kStatusOK;
    }
    ETSetSmartcardCount(static_cast<int32_t>(list.count()));
    return plat::kStatusOK;
}

int ETSetSmartcardCount(int32_t count)
{
    CRD_TRACE_ENTER("ETSetSmartcardCount()");
    pthread_mutex_lock(&gMutex);
    gSmartcardCount = count;
    pthread_mutex_unlock(&gMutex);
    CRD_TRACE_EXIT("ETSetSmartcardCount()", 1);
    return 1;
}

int32_t ETGetSmartcardCount()
{
    CRD_TRACE_ENTER("ETGetSmartcardCount()");
    pthread_mutex_lock(&gMutex);
    const int32_t count = gSmartcardCount;
    pthread_mutex_unlock(&gMutex);
    CRD_TRACE_EXIT("ETGetSmartcardCount()", 1);
    return count;
}
