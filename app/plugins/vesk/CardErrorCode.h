// The card error code: 0 for success, else the failing call's CK_RV plus 1000 times that call's step
// within its phase. Steps restart in every phase, so one number can stand for calls of different
// phases. The page receives the code as decimal text.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <string>

using CardErrorCode = uint64_t;

// Steps of the start-up phase.
namespace StartUpStep {
inline constexpr CardErrorCode Initialize = 1;
inline constexpr CardErrorCode SlotCount = 2;
inline constexpr CardErrorCode SlotList = 3;
inline constexpr CardErrorCode SlotInfo = 4;
inline constexpr CardErrorCode TokenInfo = 5;
inline constexpr CardErrorCode OpenSession = 6;
inline constexpr CardErrorCode Login = 7;
}  // namespace StartUpStep

// Steps of the sign phase.
namespace SignStep {
inline constexpr CardErrorCode SignInit = 1;
inline constexpr CardErrorCode SignatureLength = 2;
inline constexpr CardErrorCode Signature = 3;
}  // namespace SignStep

// Steps of the verify phase.
namespace VerifyStep {
inline constexpr CardErrorCode VerifyInit = 1;
inline constexpr CardErrorCode Verify = 2;
}  // namespace VerifyStep

// Steps of the certificate phase, and its own value.
namespace CertificateStep {
inline constexpr CardErrorCode FindObjectsInit = 1;
inline constexpr CardErrorCode FindObjects = 2;
inline constexpr CardErrorCode AttributeLengths = 3;
inline constexpr CardErrorCode AttributeValues = 4;
inline constexpr CardErrorCode FindObjectsFinal = 5;
inline constexpr CardErrorCode NoCertificateObject = 1;  // not a step: the search found nothing
}  // namespace CertificateStep

// Fixed values given by the bridge and the card actions.
inline constexpr CardErrorCode kCardModuleUnavailable = 6;  // also: no certificate bytes came back
inline constexpr CardErrorCode kCardCountMismatch = 9;
inline constexpr CardErrorCode kCardEmptySignature = 900;

// Unsigned 64-bit addition, as the scheme defines it.
inline CardErrorCode cardErrorCode(CK_RV rv, CardErrorCode step)
{
    return static_cast<CardErrorCode>(rv) + 1000 * step;
}

// Decimal, without sign, leading zeros or grouping ("%lu").
inline std::string cardErrorCodeText(CardErrorCode code)
{
    return std::to_string(code);
}
