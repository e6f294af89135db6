#include "QorAppVESK.h"

#include <optional>

#include "Base64Decoding.h"
#include "CommandDelegate.h"
#include "Dispatch.h"
#include "PlatformException.h"
#include "PluginRegistry.h"
#include "QorAppVESKCardReaderWrapper.h"
#include "ScriptEncoding.h"
#include "SystemLog.h"

namespace {

const shell::PluginClass<QorAppVESK> kPluginClass("QorAppVESK", {
                                                                    {"Sign", &QorAppVESK::Sign},
                                                                    {"SignMultiple", &QorAppVESK::SignMultiple},
                                                                    {"Verify", &QorAppVESK::Verify},
                                                                    {"VerifyMultiple", &QorAppVESK::VerifyMultiple},
                                                                    {"Certificate", &QorAppVESK::Certificate},
                                                                });

// Arguments that cannot be read, or a signature that does not decode: the card is not touched and
// the answer is the code of VerifyMultiple's mismatch.
struct UnusableArguments {};

shell::PluginResult ok(shell::Value payload = {})
{
    return shell::PluginResult(shell::CommandStatusOK, std::move(payload));
}

shell::PluginResult error(CardErrorCode code)
{
    return shell::PluginResult::withText(shell::CommandStatusError, cardErrorCodeText(code));
}

// The first element of a signing result, when it holds at least one byte.
const shell::Bytes* firstSignature(const shell::Value& value)
{
    if (value.kind() != shell::Value::Kind::List || value.list().empty())
        return nullptr;
    const shell::Value& first = value.list().front();
    if (first.kind() != shell::Value::Kind::Bytes || first.bytes().empty())
        return nullptr;
    return &first.bytes();
}

shell::Bytes decodedSignature(const std::string& text)
{
    std::optional<shell::Bytes> bytes = decodeBase64(text);
    if (!bytes)
        throw UnusableArguments{};
    return std::move(*bytes);
}

}  // namespace

void QorAppVESK::Sign(const shell::InvokedCommand& command)
{
    runTask(&QorAppVESK::signTask, command);
}
void QorAppVESK::SignMultiple(const shell::InvokedCommand& command)
{
    runTask(&QorAppVESK::signMultipleTask, command);
}
void QorAppVESK::Verify(const shell::InvokedCommand& command)
{
    runTask(&QorAppVESK::verifyTask, command);
}
void QorAppVESK::VerifyMultiple(const shell::InvokedCommand& command)
{
    runTask(&QorAppVESK::verifyMultipleTask, command);
}
void QorAppVESK::Certificate(const shell::InvokedCommand& command)
{
    runTask(&QorAppVESK::certificateTask, command);
}

namespace {

// Card operations never overlap, so calls waiting for the card wait here, on one thread, rather
// than each holding a thread of the background pool that other plugins' work needs.
platform::SerialQueue& cardQueue()
{
    static auto* queue = new platform::SerialQueue("card_queue");  // never destroyed: it serves the whole process
    return *queue;
}

}  // namespace

void QorAppVESK::runTask(Task task, const shell::InvokedCommand& command)
{
    commandDelegate()->runInBackground(
        [this, task, command] { cardQueue().async([this, task, command] { (this->*task)(command); }); });
}

void QorAppVESK::answer(const shell::InvokedCommand& command, const std::function<shell::PluginResult()>& build)
{
    std::optional<shell::PluginResult> result;
    try {
        result = build();
    } catch (const shell::PlatformException&) {
        result = error(kCardCountMismatch);
    } catch (const UnusableArguments&) {
        result = error(kCardCountMismatch);
    } catch (const std::exception& exception) {
        // Memory or a length beyond reason (a huge text, a length the module reported): the call
        // is still answered once, as a card operation that could not be carried out.
        platform::log(std::string("ERROR: card action raised ") + exception.what());
        result = error(kCardModuleUnavailable);
    } catch (...) {
        platform::log("ERROR: card action raised an unknown exception");
        result = error(kCardModuleUnavailable);
    }
    commandDelegate()->sendPluginResult(*result, command.callbackId());
}

void QorAppVESK::signTask(const shell::InvokedCommand& command)
{
    answer(command, [&] {
        const std::string& pin = command.textAtIndex(0);
        const std::string& text = command.textAtIndex(1);
        const CardResult result = QorAppVESKCardReaderWrapper::signForString(text, pin);
        if (const shell::Bytes* signature = firstSignature(result.value))
            return shell::PluginResult::withBytes(shell::CommandStatusOK, *signature);
        return error(result.code);
    });
}

void QorAppVESK::signMultipleTask(const shell::InvokedCommand& command)
{
    answer(command, [&] {
        const std::string& pin = command.textAtIndex(0);
        const std::vector<std::string> texts = command.textListAtIndex(1);
        const CardResult result = QorAppVESKCardReaderWrapper::signForArray(texts, pin);
        // Only the count decides: a failure leaves fewer signatures than texts.
        if (result.value.kind() == shell::Value::Kind::List && result.value.list().size() == texts.size()) {
            shell::List encoded;
            for (const shell::Value& signature : result.value.list())
                encoded.emplace_back(shell::base64Encode(signature.bytes()));
            return shell::PluginResult::withList(shell::CommandStatusOK, std::move(encoded));
        }
        return error(result.code);
    });
}

void QorAppVESK::verifyTask(const shell::InvokedCommand& command)
{
    answer(command, [&] {
        const std::string& pin = command.textAtIndex(0);
        const std::string& text = command.textAtIndex(1);
        const shell::Bytes signature = decodedSignature(command.textAtIndex(2));
        const CardErrorCode code = QorAppVESKCardReaderWrapper::verifyForData(text, signature, pin);
        return code == 0 ? ok() : error(code);
    });
}

void QorAppVESK::verifyMultipleTask(const shell::InvokedCommand& command)
{
    answer(command, [&] {
        const std::string& pin = command.textAtIndex(0);
        const std::vector<std::string> texts = command.textListAtIndex(1);
        const std::vector<std::string> encoded = command.textListAtIndex(2);
        // Decoded in order up to the first that does not decode; a surplus at the end is harmless
        // when the decoded count still equals the number of texts.
        std::vector<shell::Bytes> signatures;
        for (const std::string& text : encoded) {
            std::optional<shell::Bytes> signature = decodeBase64(text);
            if (!signature)
                break;
            signatures.push_back(std::move(*signature));
        }
        if (signatures.size() != texts.size())
            return error(kCardCountMismatch);
        const CardErrorCode code = QorAppVESKCardReaderWrapper::verifyForArray(texts, signatures, pin);
        return code == 0 ? ok() : error(code);
    });
}

void QorAppVESK::certificateTask(const shell::InvokedCommand& command)
{
    answer(command, [&] {
        const std::string& pin = command.textAtIndex(0);
        const CardResult result = QorAppVESKCardReaderWrapper::getUserCertificate(pin);
        // Bytes that came back are answered even with a code (a search that did not end cleanly).
        if (result.value.kind() == shell::Value::Kind::Bytes && !result.value.bytes().empty())
            return shell::PluginResult::withBytes(shell::CommandStatusOK, result.value.bytes());
        return error(result.code);
    });
}
