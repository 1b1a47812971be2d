/* HANG.BDX: stores a few bytes, then never calls back again (a plug-in that
 * hangs): only ending the process ends it. */
#include <unistd.h>

#include "bandix_plugin.h"

void LOAD(void) {
    static const char bytes[] = "was vor dem Haengen kam";
    SETNAMEHINT("haengt.bin");
    ADDDATABLOCK(bytes, (int16_t)(sizeof bytes - 1));
    for (;;)
        sleep(1);
}
