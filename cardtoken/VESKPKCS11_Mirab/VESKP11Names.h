// Value-name tables of the front end's trace lines (mechanisms, attribute types, object classes,
// key and certificate types, return values): each row is built from the constant itself, so that
// a value and its name cannot drift apart.
#pragma once

#include <p11-kit/pkcs11.h>

#include <span>

struct VESKP11Name {
    CK_ULONG value;
    const char* name;
};

#define VESKP11_NAME(constant) \
    VESKP11Name \
    { \
        (constant), #constant \
    }

// The name of the first row with the value, or otherwise.
inline const char* VESKP11NameOf(std::span<const VESKP11Name> table, CK_ULONG value, const char* otherwise)
{
    for (const VESKP11Name& row : table)
        if (row.value == value)
            return row.name;
    return otherwise;
}
