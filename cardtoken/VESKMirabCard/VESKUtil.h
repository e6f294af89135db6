// The card API: operations on a card library handle. Each takes the handle first, refuses an
// unregistered one (ERR "invalid handle", result 0, record untouched), otherwise resets the
// handle's error record to {0, 0} and answers 1 for success or 0 with the reason in the record.
#pragma once

#include "VESKHandle.h"

#include <cstdint>

extern "C" {

// Makes a handle: keychain-event thread on first use, PC/SC context, snapshot of the reader list.
int VESKInitialize(VESKHandle** handle);
// Releases the reader list, the PC/SC context, the verification key data and the handle itself;
// 0 when the handle is unregistered or releasing the PC/SC context failed (the handle is freed).
int VESKFinalize(VESKHandle* handle);
// present: 1 when a card is in the first reader, else 0.
int VESKGetCardStatus(VESKHandle* handle, int32_t* present);
// A registered copy of the first reader's name; free it with VESKFreeReader.
int VESKListReader(VESKHandle* handle, char** readerName);
void VESKFreeReader(char* readerName);
int VESKGetLastError(VESKHandle* handle, VESKErrorInfo* error);

}  // extern "C"
