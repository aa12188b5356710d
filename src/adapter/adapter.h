/* SPDX-License-Identifier: MIT */
/* adapter.h - the FT232R adapter operations that kelvara uses.
 *
 * These are our own declarations of eleven operations of FTDI's D2XX
 * library, written from their public C signatures, and of the one sleep that
 * the link's waits go through. The program is linked either against the
 * vendor's libftd2xx or against the global face of one of our own backends
 * (the virtual vehicle, the Linux serial port), which defines the same
 * functions over a backend object (backend.h). Nothing here knows about
 * ISO 9141-2.
 *
 * Contract relied on by the K-line module:
 *   - every call blocks and returns a status; FT_OK (0) is success, any
 *     other value is passed on unchanged and printed in decimal;
 *   - FT_Read returns as soon as the wanted count has arrived, or when the
 *     read time-out runs out, with FT_OK either way and the count received
 *     (possibly 0); buffer bytes past that count keep their content;
 *     bytes that arrive while no read is pending are held, none lost;
 *   - FT_Write sends the bytes in order; the K-line transceiver hears the
 *     adapter's own transmission, so every byte sent comes back as an echo;
 *   - FT_SetBreakOn holds the line low from its return, FT_SetBreakOff
 *     releases it high.
 */
#ifndef KELVARA_ADAPTER_H
#define KELVARA_ADAPTER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t DWORD;
typedef uint32_t ULONG;
typedef uint16_t USHORT;
typedef uint8_t UCHAR;
typedef void *PVOID;
typedef PVOID FT_HANDLE;
typedef ULONG FT_STATUS;

/* Statuses. The program's own failures all use FT_OTHER_ERROR. */
enum {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_OTHER_ERROR = 18,
};

/* FT_ListDevices flags: pvArg1 holds the device index by value, pvArg2 a
 * 64-byte buffer that receives that device's serial number. */
#define FT_OPEN_BY_SERIAL_NUMBER 1
#define FT_LIST_BY_INDEX 0x40000000

/* FT_SetDataCharacteristics */
#define FT_BITS_8 ((UCHAR)8)
#define FT_STOP_BITS_1 ((UCHAR)0)
#define FT_PARITY_NONE ((UCHAR)0)

/* FT_SetFlowControl */
#define FT_FLOW_NONE ((USHORT)0x0000)

FT_STATUS FT_ListDevices(PVOID pvArg1, PVOID pvArg2, DWORD dwFlags);
FT_STATUS FT_Open(int deviceNumber, FT_HANDLE *pHandle);
FT_STATUS FT_SetBaudRate(FT_HANDLE ftHandle, ULONG dwBaudRate);
FT_STATUS FT_SetDataCharacteristics(FT_HANDLE ftHandle, UCHAR uWordLength, UCHAR uStopBits,
                                    UCHAR uParity);
FT_STATUS FT_SetFlowControl(FT_HANDLE ftHandle, USHORT usFlowControl, UCHAR uXon, UCHAR uXoff);
FT_STATUS FT_SetTimeouts(FT_HANDLE ftHandle, ULONG dwReadTimeout, ULONG dwWriteTimeout);
FT_STATUS FT_SetBreakOn(FT_HANDLE ftHandle);
FT_STATUS FT_SetBreakOff(FT_HANDLE ftHandle);
FT_STATUS FT_Read(FT_HANDLE ftHandle, PVOID lpBuffer, DWORD dwBytesToRead, DWORD *lpBytesReturned);
FT_STATUS FT_Write(FT_HANDLE ftHandle, PVOID lpBuffer, DWORD dwBytesToWrite, DWORD *lpBytesWritten);
FT_STATUS FT_Close(FT_HANDLE ftHandle);

/* Every protocol delay of the link: blocks for `us` microseconds on the
 * clock of the line. With a cable that is the system's sleep; with the
 * virtual vehicle, its clock, so that waits and the line stay in step. */
void adapter_usleep(DWORD us);

#ifdef __cplusplus
}
#endif

#endif
