/*
 * bandix_plugin.h - the interface between BANDIX and a coding plug-in.
 *
 * A coding plug-in is a shared library named NAME.BDX (upper-case ".BDX")
 * that lies in the directory BANDIX is started in. Each such file adds the
 * entry "NAME.BDX" to the coding list of `bandix`; `bandix-cli` takes it with
 * `-c NAME.BDX` (or a path). Build one with nothing but
 *
 *     cc -shared -fPIC -o NAME.BDX name.c
 *
 * and this header; there is no library to link against. The program that
 * loads the plug-in provides the nine functions declared below.
 *
 * The plug-in exports one or both entries:
 *
 *     void LOAD(void);   receive: reads swings, stores the bytes it decodes
 *     void SAVE(void);   send: takes the bytes to send, writes swings
 *
 * The entry runs in the transfer thread for exactly one transfer; the library
 * is loaded before the transfer starts and unloaded when it has ended, so
 * static variables start afresh each time. When the entry returns, the
 * transfer ends as a success. ENDPROCESS ends it at once, from any depth.
 *
 * The end of the recording, a cancel by the user, a failed write and a lack
 * of memory end the transfer from inside the function that meets them
 * (READSWING, WRITESWING, ADDDATABLOCK): such a call does not return to the
 * plug-in either. The transfer leaves the plug-in's frames with longjmp, so
 * a plug-in must not hold anything that needs cleaning up while it calls
 * these functions: no malloc'ed memory, no open files. Keep buffers static
 * or on the stack. (C++ plug-ins: no objects with destructors on the stack
 * between the entry and such a call.)
 *
 * Every function works only in the transfer thread while the entry runs.
 * Called from elsewhere, or outside a transfer, it does nothing (results are
 * 0) and a warning goes to stderr. READSWING and ADDDATABLOCK work only in a
 * LOAD, WRITESWING and GETDATABLOCK only in a SAVE.
 *
 * Received data: BANDIX saves what ADDDATABLOCK stored. They are saved as a
 * memory dump (the bytes as they are) unless the name given with SETNAMEHINT
 * says otherwise by its extension, as the file dialogs' filters read it:
 * "*.kc?" a KC machine program (a 128-byte KC header, then the program),
 * "*.sss", "*.ttt", "*.uuu", "*.txw" a BASIC program in the form a KC85 tape
 * carries it (the 11-byte BASIC header is dropped when the file is written),
 * "*.Z80" a Z1013 program with its 32-byte header, "*.bac" a BASICODE text.
 * Data that bring a name of their own (a KC or Z1013 header) are saved under
 * it; otherwise the hint is proposed as the file's name.
 *
 * Texts are in code page 1252. Lengths are in samples at 22050 Hz.
 */
#ifndef BANDIX_PLUGIN_H
#define BANDIX_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The plug-in's entries (define either or both). */
void LOAD(void);
void SAVE(void);

/* The program's functions, by their numbers. */
enum {
    BANDIX_READSWING = 2,
    BANDIX_WRITESWING = 3,
    BANDIX_ENDPROCESS = 4,
    BANDIX_SETSTATUS = 5,
    BANDIX_GETSIZEDATA = 6,
    BANDIX_GETDATABLOCK = 7,
    BANDIX_ADDDATABLOCK = 8,
    BANDIX_GETNAME = 9,
    BANDIX_SETNAMEHINT = 10
};

/* 2. The length of the next half-wave of the received signal, 1..65535
 * samples (longer ones count as 65535). After the recording's last sample
 * come two swings of 65535 (a pause); the call after them ends the transfer
 * (a failure from the wave file). */
uint16_t READSWING(void);

/* 3. Writes a half-wave of n samples (0..32767), of the polarity opposite to
 * the one before; n = 0 only turns the polarity. When SAVE has succeeded (it
 * returned, or ENDPROCESS ended it as a success), BANDIX closes the signal:
 * two more half-waves, each as long as the last one written (at least 4
 * samples), then 20 ms at the centre line, so that the last wave ends on an
 * edge in either polarity of the playback. A SAVE writes no such end itself. */
void WRITESWING(int16_t n);

/* 4. Ends the transfer; success when the low 8 bits of `success` are not 0.
 * Does not return (outside a transfer it does nothing and returns). */
void ENDPROCESS(int16_t success);

/* 5. Shows a status text: while receiving at once, while sending when the
 * signal written so far has been played. `text` is a number of one of the
 * program's texts when it is below 65536 (e.g. 16, "Suche..."), else the
 * address of a zero-terminated text; use BANDIX_TEXT(p) for the latter.
 * Takes at most 31 characters and returns how many it took. */
int16_t SETSTATUS(uintptr_t text);
#define BANDIX_TEXT(p) ((uintptr_t)(const char *)(p))

/* 6. Receiving: the bytes stored so far. Sending: the bytes not yet taken. */
int32_t GETSIZEDATA(void);

/* 7. Sending: copies up to `count` (0..32767) of the bytes still to send to
 * `dest` and returns how many; 0 at the end of the data. */
int16_t GETDATABLOCK(void *dest, int16_t count);

/* 8. Receiving: stores `count` (0..32767) bytes from `src` behind those
 * stored so far. Ends the transfer as a failure when memory runs out. */
void ADDDATABLOCK(const void *src, int16_t count);

/* 9. Copies the name of the file being sent, without its directory, to
 * `dest`: at most max - 1 characters and a terminating zero (nothing at all
 * when max < 1). */
void GETNAME(char *dest, int16_t max);

/* 10. Proposes a name for the received data: at most 255 characters of
 * `name` are kept. Its extension tells the kind of the data (see above). */
void SETNAMEHINT(const char *name);

#ifdef __cplusplus
}
#endif

#endif /* BANDIX_PLUGIN_H */
