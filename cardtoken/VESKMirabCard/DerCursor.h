/* Where DER reading stands: the next element's first byte and how many bytes are left up to the end
 * of the data being walked. Readers never look past those bytes; to step into a constructed
 * element, make a new cursor over its content. */
#ifndef DER_CURSOR_H
#define DER_CURSOR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DerCursor {
    const uint8_t* next;
    uint32_t remaining;
} DerCursor;

/* One row of the attribute-type table of Name texts: dotted type and its short name. */
typedef struct DerShortName {
    const char* type;
    const char* shortName;
} DerShortName;

typedef struct DerShortNameTable {
    const DerShortName* rows;
    uint32_t count;
} DerShortNameTable;

#ifdef __cplusplus
}
#endif

#endif
