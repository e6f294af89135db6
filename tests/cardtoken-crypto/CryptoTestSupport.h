// Helpers of the crypto and certificate tests: a card library handle without a card, and the
// module's own folding of a serial number. OpenSSL, the reference, comes from ReferenceCrypto.h.
#pragma once

#include "ReferenceCrypto.h"
#include "VESKHandle.h"

#include <cstdint>

// A registered, zero-filled card library handle without a card connection; freed (verification
// key included) at the end of the scope.
class TestHandle {
public:
    TestHandle();
    ~TestHandle();
    TestHandle(const TestHandle&) = delete;
    TestHandle& operator=(const TestHandle&) = delete;
    VESKHandle* get() const { return handle_; }
    VESKHandle* operator->() const { return handle_; }

private:
    VESKHandle* handle_;
};

// A DER INTEGER's last four content octets, big-endian, as a signed number: the serial number's
// text in the certificate properties.
int32_t foldedSerial(const Bytes& serialDer);
