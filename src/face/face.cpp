/* SPDX-License-Identifier: MIT */
/* face.cpp - the global adapter functions over the chosen backend object. */
#include "face.h"

namespace kelvara {

namespace {
// The one piece of state behind the global functions, private to this file. Null is a valid value
// and means that nothing was chosen, so calls work before any use_adapter().
Adapter *g_chosen = nullptr;
} // namespace

// Takes effect from the next global call. Handles do not move with the switch: one obtained from
// FT_Open before it would be passed to the new object afterwards, so switch only while no handle
// is open.
void use_adapter(Adapter *a) {
    g_chosen = a;
}

// Looked up anew on every global call, so no caller should hold on to the reference across a
// use_adapter(). default_adapter() is called only while nothing is chosen.
Adapter &current_adapter() {
    return g_chosen != nullptr ? *g_chosen : default_adapter();
}

} // namespace kelvara

using kelvara::current_adapter;

extern "C" {

// Like the functions below, this hands arguments and status through unchanged. pvArg1 must not be
// dereferenced here: with FT_LIST_BY_INDEX, open_adapter passes the device index itself, cast to a
// pointer.
FT_STATUS FT_ListDevices(PVOID pvArg1, PVOID pvArg2, DWORD dwFlags) {
    return current_adapter().list_devices(pvArg1, pvArg2, dwFlags);
}
FT_STATUS FT_Open(int deviceNumber, FT_HANDLE *pHandle) {
    return current_adapter().open(deviceNumber, pHandle);
}
FT_STATUS FT_SetBaudRate(FT_HANDLE ftHandle, ULONG dwBaudRate) {
    return current_adapter().set_baud_rate(ftHandle, dwBaudRate);
}
FT_STATUS FT_SetDataCharacteristics(FT_HANDLE ftHandle, UCHAR uWordLength, UCHAR uStopBits,
                                    UCHAR uParity) {
    return current_adapter().set_data_characteristics(ftHandle, uWordLength, uStopBits, uParity);
}
FT_STATUS FT_SetFlowControl(FT_HANDLE ftHandle, USHORT usFlowControl, UCHAR uXon, UCHAR uXoff) {
    return current_adapter().set_flow_control(ftHandle, usFlowControl, uXon, uXoff);
}
FT_STATUS FT_SetTimeouts(FT_HANDLE ftHandle, ULONG dwReadTimeout, ULONG dwWriteTimeout) {
    return current_adapter().set_timeouts(ftHandle, dwReadTimeout, dwWriteTimeout);
}
FT_STATUS FT_SetBreakOn(FT_HANDLE ftHandle) {
    return current_adapter().set_break_on(ftHandle);
}
FT_STATUS FT_SetBreakOff(FT_HANDLE ftHandle) {
    return current_adapter().set_break_off(ftHandle);
}
// Status and count are separate results, and both must reach the caller: iso9141_init goes on
// polling for its sync byte when a read returns FT_OK with a count of 0.
FT_STATUS FT_Read(FT_HANDLE ftHandle, PVOID lpBuffer, DWORD dwBytesToRead, DWORD *lpBytesReturned) {
    return current_adapter().read(ftHandle, lpBuffer, dwBytesToRead, lpBytesReturned);
}
FT_STATUS FT_Write(FT_HANDLE ftHandle, PVOID lpBuffer, DWORD dwBytesToWrite,
                   DWORD *lpBytesWritten) {
    return current_adapter().write(ftHandle, lpBuffer, dwBytesToWrite, lpBytesWritten);
}
FT_STATUS FT_Close(FT_HANDLE ftHandle) {
    return current_adapter().close(ftHandle);
}
// Sleeping goes through the object too, so a backend sees the waits in order with the transfers,
// such as the 200 ms between the break calls of send_5baud. linked_sleep.cpp defines the same C
// symbol, so a program links either that file or this one.
void adapter_usleep(DWORD us) {
    current_adapter().sleep_us(us);
}

} /* extern "C" */
