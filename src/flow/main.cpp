/* SPDX-License-Identifier: MIT */
/* main.cpp - program flow: start-up, connection, discovery, map, dump,
 * shutdown. Every failure prints its "ERROR: " line; the adapter is closed
 * only at the regular end of the run. */
#include "main.h"

#include "kline.h"
#include "pid.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

static const int dev_index = 0;
static const ULONG baud = 10400; /* ISO 9141-2 */
static const unsigned char svc_current_data = 0x01;
static const int pid_range = 0x20; /* each supported-PID answer covers 32 PIDs */
static const int last_pid = 0xFF;  /* a request carries one PID byte */

/* Byte m of the map, bit j from the top, is PID m*8 + j + 1. */
static const int map_bytes = 32;

/* Where a request and its response sit in buf: the service byte and the PID
 * (0x41 and the PID in the response), then the data bytes A, B, C, D. */
static const size_t at_service = 0;
static const size_t at_pid = 1;
static const size_t at_a = 2;
static const size_t at_b = 3;
static const size_t at_c = 4;
static const size_t at_d = 5;
static const size_t data_bytes = 4;               /* A..D */
static const size_t data_end = at_a + data_bytes; /* one past D */
static const size_t request_len = at_pid + 1;

/* The serial number comes from the adapter's EEPROM: keep it a string within
 * its buffer, and keep control bytes away from the terminal. */
static void sanitize_serial(char *dev, size_t size) {
    dev[size - 1] = '\0';
    for (size_t i = 0; dev[i] != '\0'; i++) {
        unsigned char ch = (unsigned char)dev[i];
        if (ch < 0x20 || ch == 0x7F)
            dev[i] = '?';
    }
}

/* Lists, opens and configures adapter 0. Returns 0, or 1 after its line. */
static int open_adapter(FT_HANDLE *fd, char *dev, size_t dev_size) {
    FT_STATUS rc;

    memset(dev, 0, dev_size);
    rc = FT_ListDevices((PVOID)(uintptr_t)dev_index, dev,
                        FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER);
    if (rc != FT_OK) {
        printf("ERROR: Not found FT232R USB UART device (code=%d)\n", (int)rc);
        return 1;
    }
    sanitize_serial(dev, dev_size);
    printf("USB device '%s' open...\n", dev);

    if ((rc = FT_Open(dev_index, fd)) != FT_OK) {
        printf("ERROR: USB: FT_Open('%s')=%d\n", dev, (int)rc);
        return 1;
    }
    if ((rc = FT_SetBaudRate(*fd, baud)) != FT_OK) {
        printf("ERROR: USB: FT_SetBaudRate('%s',%d)=%d\n", dev, (int)baud, (int)rc);
        return 1;
    }
    if ((rc = FT_SetDataCharacteristics(*fd, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE)) != FT_OK) {
        printf("ERROR: USB: FT_SetDataCharacteristics('%s',8BIT,1STOP,NON_PARITY)=%d\n", dev,
               (int)rc);
        return 1;
    }
    if ((rc = FT_SetFlowControl(*fd, FT_FLOW_NONE, 0, 0)) != FT_OK) {
        printf("ERROR: USB: FT_SetFlowControl('%s',NONE)=%d\n", dev, (int)rc);
        return 1;
    }
    if ((rc = FT_SetTimeouts(*fd, P2_MAX, P2_MAX)) != FT_OK) {
        printf("ERROR: USB: FT_SetTimeouts('%s',P2_MAX,P2_MAX)=%d\n", dev, (int)rc);
        return 1;
    }
    return 0;
}

/* Five-baud wake-up and the protocol named from the key bytes. */
static int connect_vehicle(FT_HANDLE fd, const char *dev) {
    unsigned char keyword[4];
    FT_STATUS rc;

    puts("Connect to vehicle...");
    if ((rc = iso9141_init(fd, keyword)) != FT_OK) {
        printf("ERROR: Not response a vehicle (usb='%s',code=%d)\n", dev, (int)rc);
        return 1;
    }
    printf("Connected!\n");
    if (keyword[0] == 0x08 && keyword[1] == 0x08) {
        puts("Protocol is ISO-9141(P2=25ms)");
    } else if (keyword[0] == 0x94 && keyword[1] == 0x94) {
        puts("Protocol is ISO-9141(P2=0ms)");
    } else {
        printf("ERROR: Unknown protocol. keyword=0x%02x%02x\n", keyword[0], keyword[1]);
        return 1;
    }
    return 0;
}

/* One service $01 exchange for `pid`. On success buf[at_a..at_d] hold A..D; data
 * bytes that the response did not carry are 0, never an earlier answer's. */
static FT_STATUS request_pid(FT_HANDLE fd, const char *dev, unsigned char *buf, int pid) {
    FT_STATUS rc;
    size_t len = 0;

    buf[at_service] = svc_current_data;
    buf[at_pid] = (unsigned char)pid;
    if ((rc = iso9141_send_msg(fd, buf, request_len)) != FT_OK) {
        printf("ERROR: Message send (usb='%s',msg0=0x%02x,msg1=0x%02x,code=%d)\n", dev,
               buf[at_service], buf[at_pid], (int)rc);
        return rc;
    }
    if ((rc = iso9141_recv_response(fd, buf, &len)) != FT_OK) {
        printf("ERROR: Response recieve (usb='%s',code=%d,len=%d)\n", dev, (int)rc, (int)len);
        return rc;
    }
    for (size_t n = len; n < data_end; n++)
        buf[n] = 0;
    return FT_OK;
}

/* Asks PIDs 0x00, 0x20, ... while bit 0 of D says the next range exists. A
 * failure only ends the discovery. */
static void discover(FT_HANDLE fd, const char *dev, unsigned char *buf, unsigned char *pid_map) {
    for (int i = 0; i <= last_pid; i += pid_range) {
        if (request_pid(fd, dev, buf, i) != FT_OK)
            return;
        memcpy(pid_map + i / 8, buf + at_a, data_bytes);
        if ((buf[at_d] & 0x01) == 0)
            return;
    }
}

static void print_map(const unsigned char *pid_map) {
    printf("pid_map=1 2 3 4 5 6 7 8 9 A B C D E F 0");
    for (int i = 0; i < map_bytes; i++) {
        if (i % 2 == 0)
            printf("\n     %02x ", i * 8);
        int k = pid_map[i];
        for (int j = 0; j < 8; j++) {
            printf((k & 0x80) ? "* " : "_ ");
            k <<= 1;
        }
    }
    putchar('\n');
}

/* Requests every supported PID once, in ascending order. Returns 1 after the
 * first failed exchange. */
static int dump(FT_HANDLE fd, const char *dev, unsigned char *buf, const unsigned char *pid_map) {
    for (int i = 0; i < map_bytes; i++) {
        int k = pid_map[i];
        for (int j = 0; j < 8; j++, k <<= 1) {
            int pid = i * 8 + j + 1;
            /* PID 0x100 is shown in the map, but a one-byte request would ask
             * PID 0x00 and print its bitmap as if it were 0x100. */
            if ((k & 0x80) == 0 || pid > last_pid)
                continue;
            if (request_pid(fd, dev, buf, pid) != FT_OK)
                return 1;
            edit_print(pid, buf[at_a], buf[at_b], buf[at_c], buf[at_d]);
        }
    }
    return 0;
}

int kelvara_main(void) {
    FT_HANDLE fd = nullptr;
    char dev[64];
    unsigned char pid_map[map_bytes];
    unsigned char buf[16];

    putchar('\n');
    puts("*** ISO 9141-2 online dump tool ***");
    puts("   Use FT232R + K-LineInterface");
    putchar('\n');

    if (open_adapter(&fd, dev, sizeof dev) != 0)
        return 1;
    if (connect_vehicle(fd, dev) != 0)
        return 1;

    memset(pid_map, 0, sizeof pid_map);
    /* a first answer too short to reach A..D must not carry stack bytes */
    memset(buf, 0, sizeof buf);
    discover(fd, dev, buf, pid_map);
    print_map(pid_map);
    if (dump(fd, dev, buf, pid_map) != 0)
        return 1;

    if (fd != nullptr) {
        FT_Close(fd);
        fd = nullptr;
        printf("USB device '%s' Closed\n", dev);
    }
    return 0;
}
