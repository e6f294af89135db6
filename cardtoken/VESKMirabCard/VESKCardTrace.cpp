// The card layer's hex dump.
#include "VESKCardTrace.h"

extern "C" {

void VESKTraceHex(const void* data, int64_t length)
{
    if (data == nullptr || length <= 0)
        return;
    static const char kDigits[] = "0123456789ABCDEF";
    const auto* bytes = static_cast<const unsigned char*>(data);
    char text[33] = {};
    for (int64_t i = 0; i < length; ++i) {
        const int at = static_cast<int>(i % 16) * 2;
        text[at] = kDigits[bytes[i] >> 4];
        text[at + 1] = kDigits[bytes[i] & 0x0F];
        if (i % 16 == 15 || i == length - 1) {
            VESK_cmn_TraceDbg(VESK_CRDLIB_GetEnv, VESK_TRACE_CRDLIB, __FILE__, __LINE__, text);
            // Back to all zeros, so that a shorter last line ends after its own digits: 20 bytes
            // give one line of 32 digits and one of 8, with nothing left over from the first.
            for (char& c : text)
                c = '\0';
        }
    }
}

}  // extern "C"
