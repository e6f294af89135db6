// The card actions of the web user interface: sign texts with the card's signature key, verify
// signatures against the card's key pair and read the user's signature certificate. Argument 0 is
// always the PIN. Each action hands its task to the background queue, which puts the card work on
// the one serial card queue; the work answers once from there: OK with the payload, or ERROR with
// the card error code as decimal text.
#pragma once

#include <functional>

#include "InvokedCommand.h"
#include "Plugin.h"
#include "PluginResult.h"

class QorAppVESK : public shell::Plugin {
public:
    void Sign(const shell::InvokedCommand& command);            // PIN, text -> signature bytes
    void SignMultiple(const shell::InvokedCommand& command);    // PIN, texts -> base-64 signatures
    void Verify(const shell::InvokedCommand& command);          // PIN, text, base-64 signature
    void VerifyMultiple(const shell::InvokedCommand& command);  // PIN, texts, base-64 signatures
    void Certificate(const shell::InvokedCommand& command);     // PIN -> DER certificate bytes

private:
    void signTask(const shell::InvokedCommand& command);
    void signMultipleTask(const shell::InvokedCommand& command);
    void verifyTask(const shell::InvokedCommand& command);
    void verifyMultipleTask(const shell::InvokedCommand& command);
    void certificateTask(const shell::InvokedCommand& command);

    using Task = void (QorAppVESK::*)(const shell::InvokedCommand&);
    void runTask(Task task, const shell::InvokedCommand& command);
    // Sends what the task built; a call whose arguments could not be read answers ERROR "9", one
    // whose work raised anything else ERROR "6".
    void answer(const shell::InvokedCommand& command, const std::function<shell::PluginResult()>& build);
};
