// Must not compile: the card library sees only the trace writer and the platform below it.
#include "VESKP11Context.h"
