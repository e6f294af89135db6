/* The platform's counted bytes: a length and the address of that many bytes. Plain C layout, so that
 * it can travel through the module's C interface and the keychain stand-in alike. */
#ifndef PLATFORM_DATA_H
#define PLATFORM_DATA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PlatCountedData {
    uint64_t length;
    uint8_t* data;
} PlatCountedData;

#ifdef __cplusplus
}
#endif

#endif
