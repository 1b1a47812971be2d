/* PROBE.BDX: a test plug-in in plain C that does what BANDIX_PROBE asks
 * (with the argument BANDIX_PROBE_ARG) and writes what it saw as lines
 * "key=value" to the file BANDIX_PROBE_REPORT. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bandix_plugin.h"

/* An unset variable becomes the empty string, which matches no branch in LOAD or SAVE, so both
   return at once. */
static const char *Scenario(void) {
    const char *s = getenv("BANDIX_PROBE");
    return s ? s : "";
}

/* Base 0 lets the prefix choose the notation: "16" and "0x10" both give 16, "010" gives 8. Unset
   gives 0. */
static long Argument(void) {
    const char *a = getenv("BANDIX_PROBE_ARG");
    return a ? strtol(a, NULL, 0) : 0;
}

/* Opens, appends and closes for each line, so lines already written stay in the file when a later
   callback does not return. */
static void Report(const char *key, long value) {
    const char *path = getenv("BANDIX_PROBE_REPORT");
    FILE *f = path ? fopen(path, "a") : NULL;
    if (!f)
        return;
    fprintf(f, "%s=%ld\n", key, value);
    fclose(f);
}

/* Goes `depth` frames down, each with a buffer of its own, and ends the
 * transfer at the bottom. */
static int Deep(int depth, int16_t flag) {
    /* volatile keeps the buffer in each frame, and the addition after the recursive call needs it
       again. A depth of 200 thus puts 201 frames on the stack before ENDPROCESS. */
    volatile char frame[64];
    frame[0] = (char)depth;
    if (depth == 0) {
        ENDPROCESS(flag);
        Report("returned", 1);   /* never */
        return 0;
    }
    return Deep(depth - 1, flag) + frame[0];
}

/* Makes its callbacks from a thread other than the one running LOAD. */
static void *Intruder(void *unused) {
    static const char bytes[] = "XX";
    (void)unused;
    Report("thread_swing", READSWING());
    Report("thread_size", GETSIZEDATA());
    ADDDATABLOCK(bytes, 2);
    SETNAMEHINT("intruder.kcc");
    ENDPROCESS(0);
    return NULL;
}

/* The bytes of the file BANDIX_PROBE_FILE, appended to the data. */
static void AppendFile(void) {
    /* 32767 is the largest int16_t, so the length always fits the callback; a longer file is cut
       there. */
    static unsigned char bytes[32767];
    const char *path = getenv("BANDIX_PROBE_FILE");
    FILE *f = path ? fopen(path, "rb") : NULL;
    size_t n;
    if (!f)
        return;
    n = fread(bytes, 1, sizeof bytes, f);
    fclose(f);
    ADDDATABLOCK(bytes, (int16_t)n);
}

void LOAD(void) {
    const char *s = Scenario();
    static unsigned char buffer[64];
    if (strcmp(s, "status") == 0) {
        const char *text = getenv("BANDIX_PROBE_TEXT");
        Report("taken", SETSTATUS(text ? BANDIX_TEXT(text) : (uintptr_t)Argument()));
    } else if (strcmp(s, "getname") == 0) {
        /* The fill shows in the stored bytes which of them GETNAME left alone. 16 bytes are stored
           whatever length was asked for. */
        memset(buffer, 0xAA, sizeof buffer);
        GETNAME((char *)buffer, (int16_t)Argument());
        ADDDATABLOCK(buffer, 16);
    } else if (strcmp(s, "hint") == 0) {
        const char *hint = getenv("BANDIX_PROBE_TEXT");
        AppendFile();
        if (hint)
            SETNAMEHINT(hint);
    } else if (strcmp(s, "deep") == 0) {
        ADDDATABLOCK("abc", 3);
        Deep(200, (int16_t)Argument());
    } else if (strcmp(s, "read") == 0) {
        SETSTATUS(BANDIX_TEXT("liest"));
        /* The loop has no exit of its own: it ends only if READSWING does not return. */
        for (;;)
            READSWING();
    } else if (strcmp(s, "memory") == 0) {
        static unsigned char block[32767];
        for (;;)
            ADDDATABLOCK(block, (int16_t)sizeof block);
    } else if (strcmp(s, "thread") == 0) {
        pthread_t thread;
        /* Joining first means "ok" is stored after all the calls of the other thread. */
        if (pthread_create(&thread, NULL, Intruder, NULL) == 0)
            pthread_join(thread, NULL);
        ADDDATABLOCK("ok", 2);
    } else if (strcmp(s, "direction") == 0) {
        Report("block", GETDATABLOCK(buffer, 10));
        WRITESWING(10);
        ADDDATABLOCK("ok", 2);
    }
    /* anything else: returns at once */
}

void SAVE(void) {
    const char *s = Scenario();
    static unsigned char buffer[32767 + 16];
    int i;
    if (strcmp(s, "deep") == 0) {
        for (i = 0; i < 1000; ++i)
            WRITESWING(10);
        Deep(200, (int16_t)Argument());
    } else if (strcmp(s, "write") == 0) {
        for (;;)
            WRITESWING(10);
    } else if (strcmp(s, "sizes") == 0) {
        memset(buffer, 0xAA, sizeof buffer);
        /* The order matters: the size is asked before and after two requests into the same buffer.
           "untouched" is 1 only if neither request changed bytes 100 and 32766. */
        Report("size_before", GETSIZEDATA());
        Report("first", GETDATABLOCK(buffer, 32767));
        Report("second", GETDATABLOCK(buffer, 32767));
        Report("size_after", GETSIZEDATA());
        Report("untouched", buffer[100] == 0xAA && buffer[32766] == 0xAA);
        Report("swing", READSWING());
        ADDDATABLOCK("x", 1);
        Report("size_end", GETSIZEDATA());
        for (i = 0; i < 100; ++i)
            WRITESWING(10);
    }
}
