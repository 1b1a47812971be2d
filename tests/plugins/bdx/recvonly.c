/* LOADONLY.BDX: a receive-only plug-in whose LOAD returns at once. */
#include "bandix_plugin.h"

void LOAD(void) {}
