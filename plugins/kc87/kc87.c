/*
 * KC87.BDX - the standard tape coding of the KC85/1..4 and KC87 (Z 9001)
 * as the KC87 writes and reads it.
 *
 * SAVE writes the blocks in the standard coding, the header block numbered 0
 * as the KC87 operating system numbers it (a BASIC program's header: 1).
 * LOAD reads KC85 and KC87 tapes: every block's leader is measured and the
 * bits, the separator and the leader of the block are told apart by their
 * length relative to it, so that tapes written with other tones (1200/2400
 * Hz), worn ones and ones played at another speed still read.
 *
 * Written against bandix_plugin.h alone.
 */
#include <stdio.h>
#include <string.h>

#include "bandix_plugin.h"

enum {
    BlockBytes = 128,
    FirstLeader = 300, LaterLeader = 16,   /* leader waves needed to read */
    SendFirstLeader = 2560, SendLaterLeader = 160,
    SendOne = 21, SendZero = 11, SendSeparator = 39
};

#define SIZE_UNKNOWN 2147483647L

/* ---- sending ------------------------------------------------------------ */

static void SendWave(int n) {
    WRITESWING((int16_t)(n >> 1));
    WRITESWING((int16_t)(n - (n >> 1)));
}

static void SendByte(unsigned value) {
    int bit;
    for (bit = 0; bit < 8; ++bit)
        SendWave((value >> bit) & 1 ? SendOne : SendZero);
    SendWave(SendSeparator);
}

static void SendBlock(unsigned number, const unsigned char *data, int leader) {
    unsigned check = 0;
    int i;
    for (i = 0; i < leader; ++i)
        SendWave(SendOne);
    SendWave(SendSeparator);
    SendByte(number);
    for (i = 0; i < BlockBytes; ++i) {
        check += data[i];
        SendByte(data[i]);
    }
    SendByte(check & 0xFF);
}

/* A BASIC header: three equal marker bytes from 0xD3 to 0xDA. */
static int IsBasicHeader(const unsigned char *b) {
    return b[0] == b[1] && b[1] == b[2] && b[0] >= 0xD3 && b[0] <= 0xDA;
}

void SAVE(void) {
    static unsigned char block[BlockBytes];
    char text[8];
    int count, first = 1, last = 0;
    unsigned number;

    memset(block, 0, sizeof block);
    count = GETDATABLOCK(block, BlockBytes);
    number = IsBasicHeader(block) ? 1 : 0;
    /* The KC87 loads a machine program by NAME.COM: a blank type is COM. */
    if (number == 0 && (block[8] == ' ' || block[8] == 0) && (block[9] == ' ' || block[9] == 0) &&
        (block[10] == ' ' || block[10] == 0))
        memcpy(block + 8, "COM", 3);
    for (;;) {
        if (!first)
            count = GETDATABLOCK(block, BlockBytes);
        if ((count < BlockBytes || GETSIZEDATA() == 0) && !first && number != 0xFF) {
            last = 1;
            number = 0xFF;
        }
        snprintf(text, sizeof text, " %02X<", number);
        SETSTATUS(BANDIX_TEXT(text));
        SendBlock(number, block, first ? SendFirstLeader : SendLaterLeader);
        number = (number + 1) & 0xFF;
        first = 0;
        if (last)
            return;
    }
}

/* ---- reading ------------------------------------------------------------ */

/* The leader period of the block being read, in 1/16 samples. */
static long Leader16;

static unsigned FullWave(void) {
    unsigned a = READSWING();
    return a + READSWING();
}

/* x samples against f sixteenths of the leader period, in percent:
 * x*16*100 compared with f*Leader16. */
static int Below(unsigned x, int percent) { return (long)x * 1600 < percent * Leader16; }
static int Above(unsigned x, int percent) { return (long)x * 1600 > percent * Leader16; }

/* Waits for `count` leader waves in a row: full waves of 12 to 40 samples
 * (550 to 1840 Hz), each within a quarter of the mean of those before it.
 * Their mean becomes the leader period. */
static void ReadLeader(int count) {
    long sum = 0;
    int n = 0;
    while (n < count) {
        unsigned w = FullWave();
        if (w < 12 || w > 40) {
            n = 0;
            sum = 0;
            continue;
        }
        if (n > 0) {
            long deviation = (long)w * n - sum;
            if (deviation < 0)
                deviation = -deviation;
            if (deviation * 4 > sum) {
                n = 0;
                sum = 0;
            }
        }
        sum += w;
        ++n;
    }
    Leader16 = sum * 16 / n;
}

/* After the leader: the separator, one wave of about twice its period. */
static void ReadLeaderAndSeparator(int count) {
    ReadLeader(count);
    for (;;) {
        unsigned h = READSWING();
        if (Below(h, 38) || Above(h, 119)) {
            ReadLeader(count);
            continue;
        }
        if (Below(h, 67))
            continue;   /* still a half of a leader wave */
        h += READSWING();
        if (!Below(h, 129) && !Above(h, 238))
            return;
    }
}

/* A bit is a 1 when its wave is at least three quarters of the leader's. */
static unsigned ReadByte(void) {
    unsigned value = 0;
    int bit;
    for (bit = 0; bit < 8; ++bit) {
        value >>= 1;
        if (!Below(FullWave(), 75))
            value |= 0x80;
    }
    FullWave();   /* the separator behind the byte */
    return value;
}

/* One block: leader, separator, number, data, check. True when the check
 * byte matches. */
static int ReadBlock(int leader, unsigned *number, unsigned char *data) {
    unsigned check = 0;
    int i;
    ReadLeaderAndSeparator(leader);
    *number = ReadByte();
    for (i = 0; i < BlockBytes; ++i) {
        data[i] = (unsigned char)ReadByte();
        check += data[i];
    }
    return ReadByte() == (check & 0xFF);
}

/* ---- the progress line: one cell per block read ----------------------- */

enum { LineColumns = 31, CellWidth = 4 };

static char Line[LineColumns + 1];
static int LineStart;

static void InitLine(void) {
    memset(Line, ' ', LineColumns);
    Line[LineColumns] = 0;
    LineStart = 0;
}

/* Shows the block just read; returns whether it is taken. A damaged block
 * is taken at its first read ("!"), one with another number is skipped. */
static int ShowBlock(unsigned received, unsigned expected, int checkRight) {
    char cell[8];
    char mark;
    int column = LineStart + CellWidth, length, i;
    int taken = received == expected;
    if (taken) {
        mark = checkRight ? '>' : '!';
        column = LineStart;
    } else {
        mark = '*';
    }
    length = (int)strlen(Line);
    for (i = length; i < column && i < LineColumns; ++i)
        Line[i] = ' ';
    snprintf(cell, sizeof cell, " %02X%c", received & 0xFF, mark);
    for (i = 0; cell[i] && column < LineColumns; ++i)
        Line[column++] = cell[i];
    Line[column] = 0;
    if (mark == '!' && LineColumns - 2 * CellWidth > LineStart)
        LineStart += CellWidth;
    SETSTATUS(BANDIX_TEXT(Line));
    return taken;
}

/* ---- the header --------------------------------------------------------- */

/* A KC character as a PC character (code page 1252); blanks for controls. */
static char PcChar(unsigned c, int *blank) {
    static const unsigned char kc[] = {0x5C, 0x5D, 0x7B, 0x7C, 0x7D, 0x7E};
    static const unsigned char pc[] = {0x7C, 0xAC, 0xE4, 0xF6, 0xFC, 0xDF};
    unsigned i;
    c &= 0x7F;
    *blank = 0;
    for (i = 0; i < sizeof kc; ++i)
        if (kc[i] == c)
            return (char)pc[i];
    if (c <= 0x20) {
        *blank = 1;
        return ' ';
    }
    return (char)c;
}

/* `count` characters of a field, cut behind the last visible one. */
static int PutField(char *dest, const unsigned char *field, int count) {
    int i, length = 0, blank;
    for (i = 0; i < count; ++i) {
        dest[i] = PcChar(field[i], &blank);
        if (!blank)
            length = i + 1;
    }
    dest[length] = 0;
    return length;
}

/* The name (and separately its type) of a KC85/KC87 or BASIC header. */
static void HeaderName(const unsigned char *h, char name[9], char type[4]) {
    int basic = (h[0] & 0x80) != 0;
    PutField(name, h + (basic ? 3 : 0), 8);
    PutField(type, h + (basic ? 0 : 8), 3);
}

static void AppendAddress(char *text, unsigned value) {
    size_t length = strlen(text);
    if (length <= 26)
        snprintf(text + length, 32 - length, " %04X", value & 0xFFFF);
}

static unsigned Word(const unsigned char *p) { return p[0] | (unsigned)p[1] << 8; }

/* Shows the name and addresses, gives the data a name and kind, and
 * returns the number of bytes the file will have (header included). */
static long AnalyzeHeader(const unsigned char *h) {
    char name[9], type[4], text[32], hint[16];
    long size = SIZE_UNKNOWN;
    int machine;
    HeaderName(h, name, type);
    snprintf(text, sizeof text, "%s%s%s", name, type[0] ? "." : "", type);
    if (h[0] == h[1] && h[1] == h[2] && (h[0] == 0xD3 || h[0] == 0xD7)) {
        size = (long)Word(h + 11) + 14;
        AppendAddress(text, Word(h + 11));
        machine = 0;
    } else if (h[0] == h[1] && h[1] == h[2] && h[0] >= 0xD3 && h[0] <= 0xDA) {
        machine = 0;
    } else if (h[16] >= 2 && h[16] <= 10) {
        size = (long)((Word(h + 19) - Word(h + 17)) & 0xFFFF) + 128;
        AppendAddress(text, Word(h + 17));
        AppendAddress(text, Word(h + 19));
        if (h[16] > 2)
            AppendAddress(text, Word(h + 21));
        machine = 1;
    } else {
        machine = !(h[12] | h[13] | h[14] | h[15]);
    }
    SETSTATUS(BANDIX_TEXT(text));
    /* The extension tells the kind: a machine program or a BASIC program;
     * the file is saved under the header's own name where it has one. */
    snprintf(hint, sizeof hint, "%s%s", name[0] ? name : "KC87", machine ? ".KCC" : ".SSS");
    SETNAMEHINT(hint);
    return size;
}

/* ---- the block sequence -------------------------------------------------- */

void LOAD(void) {
    static unsigned char block[BlockBytes];
    unsigned received, expected;
    long size;
    int right;

    SETSTATUS(BANDIX_TEXT("KC85/KC87 (KC87.BDX)"));
    InitLine();
    do {
        right = ReadBlock(FirstLeader, &received, block);
        expected = received <= 1 ? received : 0xFFFF;
    } while (!ShowBlock(received, expected, right));
    ADDDATABLOCK(block, BlockBytes);
    size = AnalyzeHeader(block);

    for (;;) {
        expected = (expected + 1) & 0xFF;
        do {
            right = ReadBlock(LaterLeader, &received, block);
            /* The last block is numbered FF: a sound one ends the file
             * wherever it comes, unless FF is due by counting anyway. */
            if (received == 0xFF && right && expected != 0xFF) {
                expected = 0xFF;
                size = 0;
            }
        } while (!ShowBlock(received, expected, right));
        ADDDATABLOCK(block, BlockBytes);
        if (GETSIZEDATA() >= size)
            return;
    }
}
