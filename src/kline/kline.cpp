/* SPDX-License-Identifier: MIT */
/* kline.cpp - ISO 9141-2 link: five-baud wake-up, request, response. */
#include "kline.h"

#include <stdio.h>

/* Five-baud initialisation */
static const DWORD wt = 200000;              /* one bit at 5 baud */
static const unsigned char addr = 0x33;      /* OBD functional address */
static const unsigned char inv_addr = 0xCC;  /* the ECU confirms with ~addr */
static const unsigned char sync_byte = 0x55; /* lets the tester find the ECU's baud rate */
static const int sync_reads = 100;           /* 100 reads of up to P2_MAX: about 5 s */
static const DWORD pre_addr_us = 2000;       /* line idle high before the start bit */
static const DWORD key_bytes = 2;            /* KB1 KB2 */
static const DWORD key_read = 4;             /* what the key-byte read asks for */
static const DWORD pre_kw2_us = 25000;       /* W4 lower bound before ~kw2 */

/* Request framing */
static const unsigned char head_fmt = 0x68; /* first header byte of an OBD request */
static const unsigned char head_tgt = 0x6A; /* functional OBD target */
static const unsigned char head_src = 0xF1; /* the tester */
static const DWORD p3_us = 55000;           /* P3 min: idle before a request */
static const DWORD group_gap_us = 5000;     /* P4 min: spacing of the groups */
static const DWORD head_len = 3;            /* format, target, source */
static const size_t max_msg = 8;            /* the echo sink's size */
static const DWORD max_frame = 11;          /* header 3, 7 response bytes, checksum */

FT_STATUS send_5baud(FT_HANDLE fd, const unsigned char *dat, size_t len) {
    FT_STATUS rc;
    for (size_t n = 0; n < len; n++) {
        unsigned char b = dat[n];
        /* start bit */
        if ((rc = FT_SetBreakOn(fd)) != FT_OK)
            return rc;
        adapter_usleep(wt);
        /* data bits, LSB first; a call for every bit, even where the level stays */
        for (int i = 0; i < 8; i++) {
            rc = (b & 1) ? FT_SetBreakOff(fd) : FT_SetBreakOn(fd);
            if (rc != FT_OK)
                return rc;
            adapter_usleep(wt);
            b = (unsigned char)(b >> 1);
        }
        /* stop bit, and the line is left idle high */
        if ((rc = FT_SetBreakOff(fd)) != FT_OK)
            return rc;
        adapter_usleep(wt);
    }
    return FT_OK;
}

FT_STATUS iso9141_init(FT_HANDLE fd, unsigned char *keyword) {
    FT_STATUS rc;
    unsigned char c = 0;
    DWORD l = 0;
    int i;

    adapter_usleep(pre_addr_us);
    /* A failed break call shows through the sync wait that follows. */
    (void)send_5baud(fd, &addr, 1);

    /* Bytes other than the sync, such as the breaks heard while the address
     * was drawn, are read and skipped. */
    for (i = 0;;) {
        rc = FT_Read(fd, &c, 1, &l);
        if (rc != FT_OK) {
            printf("iso9141_init: sync recv err rc=%d\n", (int)rc);
            return rc;
        }
        if (l != 0 && c == sync_byte)
            break;
        if (++i == sync_reads) {
            rc = FT_OTHER_ERROR;
            printf("iso9141_init: sync recv time out rc=%d\n", (int)rc);
            return rc;
        }
    }

    /* Four are asked so that a third key byte shows as a wrong count; the
     * read thus normally waits out its time-out. */
    rc = FT_Read(fd, keyword, key_read, &l);
    if (rc != FT_OK) {
        printf("iso9141_init: keyword recv err rc=%d\n", (int)rc);
        return rc;
    }
    if (l != key_bytes) {
        printf("iso9141_init: keyword recv err l=%d\n", (int)l);
        return FT_OTHER_ERROR;
    }

    adapter_usleep(pre_kw2_us);
    c = (unsigned char)~keyword[1];
    rc = FT_Write(fd, &c, 1, &l);
    if (rc != FT_OK) {
        printf("iso9141_init: ~kw2 send err rc=%d\n", (int)rc);
        return rc;
    }
    /* our own ~kw2 coming back over the single wire */
    rc = FT_Read(fd, &c, 1, &l);
    if (rc != FT_OK) {
        printf("iso9141_init: ~kw2 dummy recv err rc=%d\n", (int)rc);
        return rc;
    }
    rc = FT_Read(fd, &c, 1, &l);
    if (rc != FT_OK) {
        printf("iso9141_init: ~addrrecv err rc=%d\n", (int)rc);
        return rc;
    }
    if (c != inv_addr) {
        printf("iso9141_init: ERR: ~addr=%02x l=%d\n", c, (int)l);
        return FT_OTHER_ERROR;
    }
    return FT_OK;
}

FT_STATUS iso9141_send_msg(FT_HANDLE fd, const unsigned char *data, size_t len) {
    unsigned char head[head_len] = {head_fmt, head_tgt, head_src};
    unsigned char csum;
    unsigned char dummy[max_msg];
    FT_STATUS rc;
    DWORD l;
    int s = 0;

    if (len > max_msg)
        return FT_OTHER_ERROR;
    for (DWORD i = 0; i < head_len; i++)
        s += head[i];
    for (size_t i = 0; i < len; i++)
        s += data[i];
    csum = (unsigned char)(s & 0xFF);

    /* Each group's echo is read and thrown away: the transceiver hears the
     * adapter's own transmission on the one wire. */
    adapter_usleep(p3_us);
    if ((rc = FT_Write(fd, head, head_len, &l)) != FT_OK) {
        printf("iso9141_send: haed send err rc=%d\n", (int)rc);
        return rc;
    }
    if ((rc = FT_Read(fd, dummy, head_len, &l)) != FT_OK) {
        printf("iso9141_send: haed dmyrcv err rc=%d\n", (int)rc);
        return rc;
    }
    adapter_usleep(group_gap_us);
    if ((rc = FT_Write(fd, const_cast<unsigned char *>(data), (DWORD)len, &l)) != FT_OK) {
        printf("iso9141_send: data send err rc=%d\n", (int)rc);
        return rc;
    }
    if ((rc = FT_Read(fd, dummy, (DWORD)len, &l)) != FT_OK) {
        printf("iso9141_send: data dmyrcv err rc=%d\n", (int)rc);
        return rc;
    }
    adapter_usleep(group_gap_us);
    if ((rc = FT_Write(fd, &csum, 1, &l)) != FT_OK) {
        printf("iso9141_send: csum send err rc=%d\n", (int)rc);
        return rc;
    }
    if ((rc = FT_Read(fd, dummy, 1, &l)) != FT_OK) {
        printf("iso9141_send: csum dmyrcv err rc=%d\n", (int)rc);
        return rc;
    }
    return FT_OK;
}

FT_STATUS iso9141_recv_response(FT_HANDLE fd, unsigned char *data, size_t *len) {
    unsigned char buf[max_frame];
    FT_STATUS rc;
    DWORD l = 0;
    int s = 0;

    *len = 0;
    /* No length byte and no inter-byte gap: the frame is whatever arrived
     * within one read window. */
    rc = FT_Read(fd, buf, max_frame, &l);
    if (rc != FT_OK) {
        printf("iso9141_recv: read err rc=%d\n", (int)rc);
        return rc;
    }
    if (l > max_frame) /* a count past what was asked is never trusted */
        l = max_frame;
    if (l == 0 || l == 1) {
        rc = FT_OTHER_ERROR;
        printf("iso9141_recv: read time out rc=%d len=%d\n", (int)rc, (int)l);
        return rc;
    }
    l--; /* position of the checksum byte */
    for (DWORD i = 0; i < l; i++)
        s += buf[i];
    if ((s & 0xFF) != buf[l])
        return FT_OTHER_ERROR;
    for (DWORD i = head_len; i < l; i++)
        data[(*len)++] = buf[i];
    return FT_OK;
}
