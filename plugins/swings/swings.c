/*
 * SWINGS.BDX - a receive for looking at a signal: stores the length of
 * every half-wave it reads, in samples at 22050 Hz, as a 16-bit number
 * (least significant byte first), until the signal ends or the user
 * cancels. The data are named "swings.bin".
 *
 * The signal counts as ended after two half-waves of 65535 samples (about
 * three seconds each): the end of a recording gives exactly these two, and
 * from a sound device six seconds of silence do.
 *
 * Written against bandix_plugin.h alone.
 */
#include <stdio.h>

#include "bandix_plugin.h"

enum { StatusEvery = 1024, Pause = 65535 };

static void ShowCount(unsigned long count) {
    char text[48];   /* the status line takes 31 characters of it */
    snprintf(text, sizeof text, "Halbwellen: %lu", count);
    SETSTATUS(BANDIX_TEXT(text));
}

void LOAD(void) {
    unsigned long count = 0;
    int pauses = 0;

    SETNAMEHINT("swings.bin");
    ShowCount(0);
    while (pauses < 2) {
        uint16_t swing = READSWING();
        unsigned char bytes[2];
        bytes[0] = (unsigned char)(swing & 0xFF);
        bytes[1] = (unsigned char)(swing >> 8);
        ADDDATABLOCK(bytes, 2);   /* at once: a cancel may come with any swing */
        if (++count % StatusEvery == 0)
            ShowCount(count);
        pauses = swing == Pause ? pauses + 1 : 0;
    }
    ShowCount(count);
}
