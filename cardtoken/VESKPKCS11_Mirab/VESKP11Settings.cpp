/*
 * Binds the PKCS#11 module's own setting names to the shared property list and trace readers.
 */
#include "VESKTraceSettings.h"

extern "C" {

bool VESKgetPlistFromFile_PKCS11(const plat::Value* path, plat::Value** dictionary)
{
    return VESKgetPlistFromFile(path, dictionary);
}

void VESK_PKCS11_GetEnv(TraceEnv* env)
{
    VESKReadTraceSettings("PATH_PKCS11", "LEVEL_PKCS11", env);
}

}  // extern "C"
