// What the bridge's signing and certificate operations return.
#pragma once

#include "CardErrorCode.h"
#include "Value.h"

struct CardResult {
    // Signing: the list of signatures made (bytes each), in the order of the texts. Certificate:
    // the DER bytes. Null when the module cannot be opened, and for the certificate also when no
    // certificate bytes were read.
    shell::Value value;
    CardErrorCode code = 0;
};
