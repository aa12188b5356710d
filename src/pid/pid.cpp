/* SPDX-License-Identifier: MIT */
/* pid.cpp - edit_print: looks a PID up in pid_table and prints its lines. */
#include "pid.h"

#include <cfloat>
#include <climits>
#include <stdio.h>
#include <string.h>

/* The printed numbers are fixed by two separately rounded double operations
 * (and -ffp-contract=off keeps them from fusing): a wider intermediate would
 * turn 2000 * 0.0305 = 61 into 60.99999... and print 60. */
static_assert(FLT_EVAL_METHOD == 0, "double arithmetic must be evaluated in double precision");

/* Every line starts with the PID and the four data bytes as sent. */
#define LINE_PREFIX "0x%02x 0x%02x%02x%02x%02x: "

/* The prefix prints the arguments as unsigned, which is what %x takes; for
 * 0..255 this changes nothing. */
static void print_prefix(int pid, int a, int b, int c, int d) {
    printf(LINE_PREFIX, (unsigned)pid, (unsigned)a, (unsigned)b, (unsigned)c, (unsigned)d);
}

/* hi * 256 + lo for bytes. Formed unsigned, where a shift means the same for
 * every argument; bytes outside 0..255 simply wrap. */
static int32_t byte_pair(int hi, int lo) {
    return (int32_t)(((uint32_t)hi << 8) | (uint32_t)lo);
}

/* Whether a row's conversion is one of the hexadecimal ones, 0x%02x or
 * 0x%04x. They take an unsigned int, which an int only stands in for while it
 * is not negative. */
static bool prints_hex(const char *format) {
    return strstr(format, "0x%0") != NULL;
}

/* The raw value v that a row's loc selects. */
static int32_t select_value(int32_t loc, int a, int b, int c, int d) {
    switch (loc) {
    case 1:
        return a;
    case 2:
        return b;
    case 3:
        return c;
    case 4:
        return d;
    case 5:
        return byte_pair(a, b);
    case 6:
        return byte_pair(c, d);
    default:
        return 0;
    }
}

/* (int)x, truncating toward zero. Bytes in 0..255 keep every value of the
 * table far inside int; other arguments could leave it, where the cast would
 * be undefined, so those saturate. */
static int truncate_to_int(double x) {
    if (x > (double)INT_MIN - 1.0 && x < (double)INT_MAX + 1.0)
        return (int)x;
    return x > 0 ? INT_MAX : INT_MIN;
}

void edit_print(int pid, int a, int b, int c, int d) {
    bool found = false;

    for (const pid_entry *e = pid_table; e->pid != 0; e++) {
        if (e->pid > pid)
            break; /* rows are in PID order: none of the rest can match */
        if (e->pid != pid)
            continue;
        int32_t v = select_value(e->loc, a, b, c, d);
        if (e->bit == 0 || (e->bit & v) != 0) {
            double scaled = (double)v * e->scale;
            double x = e->offset + scaled;
            int n = truncate_to_int(x);
            print_prefix(pid, a, b, c, d);
            /* The format is a constant of the table. A flag row's has no
             * conversion; printf ignores the surplus argument. */
            if (prints_hex(e->format))
                printf(e->format, (unsigned)n);
            else
                printf(e->format, n);
        }
        found = true; /* a matching row counts even when its bit was clear */
    }
    if (!found)
        printf(LINE_PREFIX "?\n", (unsigned)pid, (unsigned)a, (unsigned)b, (unsigned)c,
               (unsigned)d);
}
