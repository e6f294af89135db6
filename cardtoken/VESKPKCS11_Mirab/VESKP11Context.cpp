// The module's one context record. Its life (VESKP11CreateContext, VESKP11FreeContext) is the
// module entry's; this unit holds only the record's pointer, which every entry point reads.
#include "VESKP11Context.h"

extern "C" {

VESKP11Context* veskP11Context = nullptr;

}  // extern "C"
