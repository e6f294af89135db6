// The card check that most session entry points run after their own argument checks and after
// testing that the card library handle is set, before any other use of the card:
//   1. card status: absent when the query fails or finds no card: ERR "<entry>():VESK_CARD_EMPTY";
//   2. re-activation of the signature application: on failure ERR "<entry>():bad card".
// Each entry point answers its own results for the two cases. The trace lines carry the caller's
// location; use the macros.
#pragma once

#include "VESKHandle.h"

#include <p11-kit/pkcs11.h>

#include <cstdint>

// Step 1 alone, without a trace line (the token-present filter of the slot list).
bool VESKP11CardPresent(VESKHandle* card);

// Step 1 with its ERR line; false when the card counts as absent.
bool VESKP11CardStatusStep(VESKHandle* card, const char* entryName, const char* srcPath, int32_t line);
// Step 2 with its ERR line; false when the application cannot be made current.
bool VESKP11ActivationStep(VESKHandle* card, const char* entryName, const char* srcPath, int32_t line);
// Both steps: CKR_OK, or noCard / activationFailed.
CK_RV VESKP11CardCheck(VESKHandle* card, const char* entryName, CK_RV noCard, CK_RV activationFailed,
                       const char* srcPath, int32_t line);

#define VESKP11_CARD_STATUS_STEP(card, entryName) VESKP11CardStatusStep((card), (entryName), __FILE__, __LINE__)
#define VESKP11_ACTIVATION_STEP(card, entryName) VESKP11ActivationStep((card), (entryName), __FILE__, __LINE__)
#define VESKP11_CARD_CHECK(card, entryName, noCard, activationFailed) \
    VESKP11CardCheck((card), (entryName), (noCard), (activationFailed), __FILE__, __LINE__)
