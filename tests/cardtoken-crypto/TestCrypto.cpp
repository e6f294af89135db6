/*
 * Puts a scripting layer in front of the real crypto service. Apart from releaseCertificate, each
 * override first asks scripted(), which counts the call and decides whether a failure set with
 * fail() answers it; otherwise the arguments go unchanged to real_ and its status comes back. The
 * counts and the pending failures are shared state under one mutex, which is released again before
 * the real service runs. A failure has to be set before the call it is meant for, since it is used
 * up in call order.
 */
#include "TestCrypto.h"

// *status is written only when the answer is true, so callers must not read it after false.
bool TestCrypto::scripted(Call call, plat::OSStatus* status)
{
    std::lock_guard lock(mutex_);
    // Counted before the failure lookup, so calls that are made to fail are counted too.
    ++calls_[call];
    const auto it = failures_.find(call);
    // A used-up failure stays in the map with a count of 0 and is treated like no entry at all.
    if (it == failures_.end() || it->second.second == 0)
        return false;
    *status = it->second.first;
    // With times 2, the first two calls leave 1 and then 0 and fail; the third finds 0 and goes
    // through.
    --it->second.second;
    return true;
}

void TestCrypto::fail(Call call, plat::OSStatus status, int times)
{
    std::lock_guard lock(mutex_);
    // Replaces what was set for this kind instead of adding to it: failures still pending are
    // dropped, and times 0 cancels them.
    failures_[call] = {status, times};
}

int TestCrypto::calls(Call call)
{
    std::lock_guard lock(mutex_);
    // A kind that was never called gets a new entry with 0 here, so even this read changes the map
    // and needs the lock.
    return calls_[call];
}

plat::OSStatus TestCrypto::createDigestContext(plat::CspHandle csp, uint32_t algorithm, plat::ContextHandle* context)
{
    // Left unset on purpose of the conditional below, which reads it only after scripted() has
    // filled it. The other overrides rely on the same order.
    plat::OSStatus status;
    // A scripted failure returns before *context is written, so the caller keeps whatever value it
    // had there.
    return scripted(Call::CreateDigestContext, &status) ? status : real_.createDigestContext(csp, algorithm, context);
}

plat::OSStatus TestCrypto::digestDataInit(plat::ContextHandle context)
{
    plat::OSStatus status;
    return scripted(Call::DigestInit, &status) ? status : real_.digestDataInit(context);
}

plat::OSStatus TestCrypto::digestDataUpdate(plat::ContextHandle context, const PlatCountedData* data, uint32_t count)
{
    plat::OSStatus status;
    return scripted(Call::DigestUpdate, &status) ? status : real_.digestDataUpdate(context, data, count);
}

plat::OSStatus TestCrypto::digestDataFinal(plat::ContextHandle context, PlatCountedData* digest)
{
    plat::OSStatus status;
    return scripted(Call::DigestFinal, &status) ? status : real_.digestDataFinal(context, digest);
}

plat::OSStatus TestCrypto::deleteContext(plat::ContextHandle context)
{
    plat::OSStatus status;
    if (scripted(Call::DeleteContext, &status)) {
        real_.deleteContext(context);  // a refused deletion still must not leak in the tests
        return status;
    }
    return real_.deleteContext(context);
}

plat::OSStatus TestCrypto::initialize(const plat::ModuleVersion& version, const plat::Guid& caller)
{
    plat::OSStatus status;
    // When this is scripted to fail, the real service is not initialized by the call, so a retry
    // still has the real work to do.
    return scripted(Call::Initialize, &status) ? status : real_.initialize(version, caller);
}

plat::OSStatus TestCrypto::moduleLoad(const plat::Guid& module)
{
    plat::OSStatus status;
    return scripted(Call::ModuleLoad, &status) ? status : real_.moduleLoad(module);
}

plat::OSStatus TestCrypto::moduleAttach(const plat::Guid& module, const plat::ModuleVersion& version,
                                        const plat::MemoryFunctions& memory, uint32_t subserviceId,
                                        uint32_t serviceType, plat::CspHandle* csp)
{
    plat::OSStatus status;
    return scripted(Call::ModuleAttach, &status)
               ? status
               : real_.moduleAttach(module, version, memory, subserviceId, serviceType, csp);
}

plat::OSStatus TestCrypto::createSignatureContext(plat::CspHandle csp, uint32_t algorithm, const plat::KeyRecord* key,
                                                  plat::ContextHandle* context)
{
    plat::OSStatus status;
    return scripted(Call::CreateSignatureContext, &status) ? status
                                                           : real_.createSignatureContext(csp, algorithm, key, context);
}

plat::OSStatus TestCrypto::verifyData(plat::ContextHandle context, const PlatCountedData* data, uint32_t count,
                                      uint32_t digestAlgorithm, const PlatCountedData* signature)
{
    plat::OSStatus status;
    // Any status can be scripted, also kStatusDoesNotVerify, which makes a correct signature look
    // like a mismatch.
    return scripted(Call::VerifyData, &status) ? status
                                               : real_.verifyData(context, data, count, digestAlgorithm, signature);
}

plat::OSStatus TestCrypto::certificateCreateFromData(const PlatCountedData* data, uint32_t type, uint32_t encoding,
                                                     plat::CertificateRef* certificate)
{
    plat::OSStatus status;
    return scripted(Call::CertificateCreate, &status)
               ? status
               : real_.certificateCreateFromData(data, type, encoding, certificate);
}

plat::OSStatus TestCrypto::certificateGetClHandle(plat::CertificateRef certificate, plat::ClHandle* cl)
{
    plat::OSStatus status;
    return scripted(Call::GetClHandle, &status) ? status : real_.certificateGetClHandle(certificate, cl);
}

plat::OSStatus TestCrypto::certGetFirstFieldValue(plat::ClHandle cl, plat::CertificateRef certificate,
                                                  plat::CertificateField field, plat::QueryHandle* query,
                                                  uint32_t* matches, const PlatCountedData** value)
{
    plat::OSStatus status;
    // On a scripted failure query, matches and value all stay unwritten, and no query has been
    // opened that would need certAbortQuery.
    return scripted(Call::GetField, &status)
               ? status
               : real_.certGetFirstFieldValue(cl, certificate, field, query, matches, value);
}

plat::OSStatus TestCrypto::certAbortQuery(plat::ClHandle cl, plat::QueryHandle query)
{
    plat::OSStatus status;
    // As in deleteContext, the query is ended for real even when a refusal is reported; the real
    // status is dropped in that case.
    if (scripted(Call::AbortQuery, &status)) {
        real_.certAbortQuery(cl, query);
        return status;
    }
    return real_.certAbortQuery(cl, query);
}

void TestCrypto::releaseCertificate(plat::CertificateRef certificate)
{
    // Returns no status that could be scripted, so it has no Call value and is not counted.
    real_.releaseCertificate(certificate);
}
