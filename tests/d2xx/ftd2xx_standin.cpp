// SPDX-License-Identifier: MIT
// ftd2xx_standin.cpp - a libftd2xx with no adapter behind it.
//
// Built from our own declarations only, so that linking kelvara against it
// proves the program resolves every adapter operation from a library of that
// name. There is never a device: listing finds none and every other call fails.
#include "adapter.h"

FT_STATUS FT_ListDevices(PVOID, PVOID, DWORD) {
    return FT_DEVICE_NOT_FOUND;
}

FT_STATUS FT_Open(int, FT_HANDLE *pHandle) {
    if (pHandle)
        *pHandle = nullptr;
    return FT_DEVICE_NOT_FOUND;
}

FT_STATUS FT_SetBaudRate(FT_HANDLE, ULONG) {
    return FT_INVALID_HANDLE;
}

FT_STATUS FT_SetDataCharacteristics(FT_HANDLE, UCHAR, UCHAR, UCHAR) {
    return FT_INVALID_HANDLE;
}

FT_STATUS FT_SetFlowControl(FT_HANDLE, USHORT, UCHAR, UCHAR) {
    return FT_INVALID_HANDLE;
}

FT_STATUS FT_SetTimeouts(FT_HANDLE, ULONG, ULONG) {
    return FT_INVALID_HANDLE;
}

FT_STATUS FT_SetBreakOn(FT_HANDLE) {
    return FT_INVALID_HANDLE;
}

FT_STATUS FT_SetBreakOff(FT_HANDLE) {
    return FT_INVALID_HANDLE;
}

FT_STATUS FT_Read(FT_HANDLE, PVOID, DWORD, DWORD *lpBytesReturned) {
    if (lpBytesReturned)
        *lpBytesReturned = 0;
    return FT_IO_ERROR;
}

FT_STATUS FT_Write(FT_HANDLE, PVOID, DWORD, DWORD *lpBytesWritten) {
    if (lpBytesWritten)
        *lpBytesWritten = 0;
    return FT_IO_ERROR;
}

FT_STATUS FT_Close(FT_HANDLE) {
    return FT_INVALID_HANDLE;
}
