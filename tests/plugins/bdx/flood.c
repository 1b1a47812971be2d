/* FLOOD.BDX: stores bytes without end, until the store cannot grow. */
#include <string.h>

#include "bandix_plugin.h"

void LOAD(void) {
    static char chunk[32000];
    memset(chunk, 0x55, sizeof chunk);
    SETNAMEHINT("flut.bin");
    for (;;)
        ADDDATABLOCK(chunk, (int16_t)sizeof chunk);
}
