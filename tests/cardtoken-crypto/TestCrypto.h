// Host crypto services for tests: the real OpenSSL service underneath, with each call countable
// and able to fail with a scripted status. Install it with ScopedTestCrypto.
#pragma once

#include "LinuxCrypto.h"
#include "PlatformCrypto.h"

#include <map>
#include <mutex>

// Several threads may call one instance, because the counts and failures are locked. The counts
// belong to the instance and start at zero, while the service behind real_ is not owned by it and
// keeps its state when the instance goes.
class TestCrypto final : public plat::CryptoServices {
public:
    // One value for each method that can be counted and scripted. A new service method needs a
    // value here and a scripted() check in its override, or its calls stay invisible to the tests.
    enum class Call {
        CreateDigestContext,
        DigestInit,
        DigestUpdate,
        DigestFinal,
        DeleteContext,
        Initialize,
        ModuleLoad,
        ModuleAttach,
        CreateSignatureContext,
        VerifyData,
        CertificateCreate,
        GetClHandle,
        GetField,
        AbortQuery,
    };

    // The next `times` calls of that kind answer the status without reaching the real service.
    void fail(Call call, plat::OSStatus status, int times = 1);
    // Calls of that kind since construction, scripted failures included; nothing resets the
    // number, so compare running totals.
    int calls(Call call);

    plat::OSStatus createDigestContext(plat::CspHandle csp, uint32_t algorithm, plat::ContextHandle* context) override;
    plat::OSStatus digestDataInit(plat::ContextHandle context) override;
    plat::OSStatus digestDataUpdate(plat::ContextHandle context, const PlatCountedData* data, uint32_t count) override;
    plat::OSStatus digestDataFinal(plat::ContextHandle context, PlatCountedData* digest) override;
    plat::OSStatus deleteContext(plat::ContextHandle context) override;
    plat::OSStatus initialize(const plat::ModuleVersion& version, const plat::Guid& caller) override;
    plat::OSStatus moduleLoad(const plat::Guid& module) override;
    plat::OSStatus moduleAttach(const plat::Guid& module, const plat::ModuleVersion& version,
                                const plat::MemoryFunctions& memory, uint32_t subserviceId, uint32_t serviceType,
                                plat::CspHandle* csp) override;
    plat::OSStatus createSignatureContext(plat::CspHandle csp, uint32_t algorithm, const plat::KeyRecord* key,
                                          plat::ContextHandle* context) override;
    plat::OSStatus verifyData(plat::ContextHandle context, const PlatCountedData* data, uint32_t count,
                              uint32_t digestAlgorithm, const PlatCountedData* signature) override;
    plat::OSStatus certificateCreateFromData(const PlatCountedData* data, uint32_t type, uint32_t encoding,
                                             plat::CertificateRef* certificate) override;
    plat::OSStatus certificateGetClHandle(plat::CertificateRef certificate, plat::ClHandle* cl) override;
    plat::OSStatus certGetFirstFieldValue(plat::ClHandle cl, plat::CertificateRef certificate,
                                          plat::CertificateField field, plat::QueryHandle* query, uint32_t* matches,
                                          const PlatCountedData** value) override;
    plat::OSStatus certAbortQuery(plat::ClHandle cl, plat::QueryHandle query) override;
    void releaseCertificate(plat::CertificateRef certificate) override;

private:
    // Counts the call; true with *status set when it is scripted to fail.
    bool scripted(Call call, plat::OSStatus* status);

    // Guards calls_ and failures_. It is not held during calls into real_.
    std::mutex mutex_;
    std::map<Call, int> calls_;
    // The status to answer and how many more calls get it; 0 left means the real service answers
    // again.
    std::map<Call, std::pair<plat::OSStatus, int>> failures_;
    plat::CryptoServices& real_ = plat::linuxCryptoServices();
};

// Installs a TestCrypto for the life of a scope.
class ScopedTestCrypto {
public:
    // crypto_ is already constructed when its address is handed out. The address must stay put,
    // and it does: the mutex inside makes the object neither copyable nor movable.
    ScopedTestCrypto() { plat::setCryptoServices(&crypto_); }
    // Runs before crypto_ is destroyed, so the installed pointer does not outlive its object. It
    // sets null and not the pointer installed before, so these scopes must not be nested: the end
    // of an inner one would also uninstall the outer one.
    ~ScopedTestCrypto() { plat::setCryptoServices(nullptr); }
    TestCrypto& operator*() { return crypto_; }
    TestCrypto* operator->() { return &crypto_; }

private:
    TestCrypto crypto_;
};
