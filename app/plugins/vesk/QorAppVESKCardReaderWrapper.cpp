#include "QorAppVESKCardReaderWrapper.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "CardModule.h"
#include "Pkcs11CardSession.h"
#include "SystemLog.h"

namespace {

using Work = std::function<void(Pkcs11CardSession&, CardErrorCode&)>;

std::string number(unsigned long value)
{
    return std::to_string(value);
}

const char* outcome(bool ok)
{
    return ok ? "OK" : "ERROR";
}

// The frame of every working operation. Nothing when the module cannot be used; otherwise the
// operation's code after the work and the closing sequence.
std::optional<CardErrorCode> runCardOperation(CardModule::Binding binding, const std::string& password,
                                              const Work& work)
{
    CardModule module(binding);
    const CK_C_GetFunctionList getFunctionList = module.getFunctionList();
    // A library of that name without the entry point is no card module either.
    if (getFunctionList == nullptr) {
        platform::log("dlopen: Solvane load failed");
        return std::nullopt;
    }
    // The caller's own NUL-terminated buffer, which the module leaves unchanged: a copy made here
    // would stay behind unwiped in freed memory.
    const char* const pin = password.c_str();
    Pkcs11CardSession session;
    const CK_RV listRv = session.setFunctionList(getFunctionList);
    platform::log("setFunctionList : " + number(listRv));
    if (session.functionList == nullptr)
        return std::nullopt;

    // Whatever the start-up or the work throws, the session and the module's context are closed:
    // the next operation must not find the module initialised.
    CardErrorCode code = 0;
    try {
        code = session.initialize(pin);
        platform::log("initialize : " + number(code));
        work(session, code);
    } catch (...) {
        const CK_RV finalizeRv = session.finalize();
        platform::log("finalize : " + number(finalizeRv));
        throw;
    }
    const CK_RV finalizeRv = session.finalize();
    platform::log("finalize : " + number(finalizeRv));
    return code;
}

}  // namespace

CardResult QorAppVESKCardReaderWrapper::signForString(const std::string& text, const std::string& password)
{
    return signForArray({text}, password);
}

CardResult QorAppVESKCardReaderWrapper::signForArray(const std::vector<std::string>& texts, const std::string& password)
{
    shell::List signatures;
    const auto code =
        runCardOperation(CardModule::Binding::Now, password, [&](Pkcs11CardSession& session, CardErrorCode& code) {
            for (const std::string& text : texts) {
                if (code != 0)
                    break;
                std::vector<CK_BYTE> signature;
                code = session.sign(text.c_str(), signature);
                platform::log(std::string("sign : ") + outcome(!signature.empty()) + " (" + number(signature.size())
                              + " byte)");
                if (code == 0 && signature.empty())
                    code = kCardEmptySignature;
                if (code == 0)
                    signatures.emplace_back(shell::Bytes(signature.begin(), signature.end()));
            }
        });
    if (!code)
        return CardResult{shell::Value(), kCardModuleUnavailable};
    return CardResult{shell::Value(std::move(signatures)), *code};
}

CardErrorCode QorAppVESKCardReaderWrapper::verifyForData(const std::string& text, const shell::Bytes& signedData,
                                                         const std::string& password)
{
    return verifyForArray({text}, {signedData}, password);
}

CardErrorCode QorAppVESKCardReaderWrapper::verifyForArray(const std::vector<std::string>& texts,
                                                          const std::vector<shell::Bytes>& signedDataArray,
                                                          const std::string& password)
{
    const size_t pairs = std::min(texts.size(), signedDataArray.size());
    const auto code =
        runCardOperation(CardModule::Binding::Lazy, password, [&](Pkcs11CardSession& session, CardErrorCode& code) {
            for (size_t i = 0; i < pairs && code == 0; ++i) {
                const shell::Bytes& signature = signedDataArray[i];
                code = session.verify(texts[i].c_str(), signature.data(), static_cast<CK_ULONG>(signature.size()));
                platform::log("verify : " + number(code) + " " + outcome(code == 0));
            }
        });
    return code ? *code : kCardModuleUnavailable;
}

CardResult QorAppVESKCardReaderWrapper::getUserCertificate(const std::string& password)
{
    std::vector<CK_BYTE> certificate;
    const auto code =
        runCardOperation(CardModule::Binding::Now, password, [&](Pkcs11CardSession& session, CardErrorCode& code) {
            if (code != 0)
                return;
            code = session.userCertificate(certificate);
            if (certificate.empty())
                code = kCardModuleUnavailable;
            platform::log(std::string("userCert : ") + outcome(code == 0) + " (" + number(certificate.size())
                          + " byte)");
        });
    if (!code)
        return CardResult{shell::Value(), kCardModuleUnavailable};
    shell::Value value;
    if (!certificate.empty())
        value = shell::Value(shell::Bytes(certificate.begin(), certificate.end()));
    // A start-up failure reads as its bare CK_RV; a failure to end the search after a good read too.
    return CardResult{std::move(value), *code % 1000};
}
