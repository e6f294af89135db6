#include "VESKP11Context.h"

#include "VESKP11Object.h"

#include <cstdlib>

extern "C" {

VESKP11Context* veskP11Context = nullptr;

}  // extern "C"

bool VESKP11CreateContext()
{
    veskP11Context = static_cast<VESKP11Context*>(calloc(1, sizeof(VESKP11Context)));
    return veskP11Context != nullptr;
}

void VESKP11FreeContext()
{
    // A caller that finalises without logging out leaves filled object records behind.
    if (veskP11Context != nullptr)
        VESKP11ReleaseObjects(veskP11Context);
    free(veskP11Context);
    veskP11Context = nullptr;
}
