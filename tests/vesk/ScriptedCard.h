// The card that the card session and bridge tests script (its PIN, both certificates, a private
// key), and what they read from the module's record of calls.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "ScriptedModule.h"

namespace scripted {

inline constexpr char kPin[] = "SIGN2345";

// The CA certificate, then the user certificate, with their labels as the module reports them.
inline const std::vector<CertificateObject> kBothCertificates = {{std::string("CACERT", 7), Bytes(700, 0xCA)},
                                                                 {std::string("USERCERT", 9), Bytes(900, 0xCE)}};

inline Script goodCard()
{
    Script script;
    script.pin = kPin;
    script.certificates = kBothCertificates;
    return script;
}

inline std::vector<Call> callsNamed(const std::string& name)
{
    std::vector<Call> found;
    for (const Call& call : calls())
        if (call.name == name)
            found.push_back(call);
    return found;
}

inline long countOf(const std::string& name)
{
    return static_cast<long>(callsNamed(name).size());
}

// Names parameterised cases after their `what`, blanks turned into underscores.
inline constexpr auto kCaseName = [](const auto& info) {
    std::string name = info.param.what;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
};

}  // namespace scripted
