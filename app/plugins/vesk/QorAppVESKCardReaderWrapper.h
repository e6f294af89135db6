// The card bridge: each working operation is one complete card operation on the card token module
// (open it, start up with the PIN, do the work, close the session and the module). Every step's
// code goes to the system log; no line carries the PIN, a text, a signature or the certificate.
// Operations of different threads wait for each other: card operations never overlap.
#pragma once

#include <string>
#include <vector>

#include "CardErrorCode.h"
#include "CardResult.h"
#include "Value.h"

class QorAppVESKCardReaderWrapper {
public:
    QorAppVESKCardReaderWrapper() = delete;

    // Texts and the PIN go to the module as NUL-terminated UTF-8: a text is used up to its first
    // U+0000.
    static CardResult signForString(const std::string& text, const std::string& password);
    static CardResult signForArray(const std::vector<std::string>& texts, const std::string& password);
    static CardErrorCode verifyForData(const std::string& text, const shell::Bytes& signedData,
                                       const std::string& password);
    // Pairs texts and signatures by position; callers pass as many signatures as texts.
    static CardErrorCode verifyForArray(const std::vector<std::string>& texts,
                                        const std::vector<shell::Bytes>& signedDataArray, const std::string& password);
    static CardResult getUserCertificate(const std::string& password);
};
