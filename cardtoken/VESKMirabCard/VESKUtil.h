// The card API: operations on a card library handle. Each takes the handle first, refuses an
// unregistered one (ERR "invalid handle", result 0, record untouched), otherwise resets the
// handle's error record to {0, 0} and answers 1 for success or 0 with the reason in the record.
#pragma once

#include "VESKHandle.h"

#include <p11-kit/pkcs11.h>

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

// Card connection. VESKConnect runs the keychain lock step, connects to the first reader
// (exclusive, or shared under the named semaphore) and keeps the user's default keychain; it
// expects a handle without a connection. VESKDisconnect resets the card (ending every password
// verification), clears the card handle on success and releases the keychain in any case.
int VESKConnect(VESKHandle* handle);
int VESKDisconnect(VESKHandle* handle);

// Card commands on the connection. Part numbers: 1 signature, 2 authentication; certificate
// types: 1 user, 2 CA; other values are refused (kinds 99 and 10).
int VESKSelectFile(VESKHandle* handle, const uint8_t* fileId, int32_t count);
// count: 1 to 255 bytes (one-byte Le); the buffer receives what the card returns.
int VESKReadBinary(VESKHandle* handle, uint16_t offset, uint8_t* buffer, int32_t count);
// Makes the card application current unless its token label can already be read.
int VESKActivateApp(VESKHandle* handle);
// Selects the card application; with a buffer, reads the 32-byte token label into it.
int VESKActivateAppGetInfo(VESKHandle* handle, uint8_t* label);
// Verifies the part's password (the signature password is sent upper-cased; the caller's bytes
// are not changed). count 0 sends VERIFY without data: the retry-counter query, which fails with
// kind 20 and the status word 63 Cx as detail. Kinds: 20 mismatch, 21 locked, else 1.
int VESKLogin(VESKHandle* handle, uint32_t part, const uint8_t* password, int32_t count);
// Resets the error record; nothing goes to the card (the password stays verified until the
// disconnect resets the card).
int VESKLogout(VESKHandle* handle);
// The login probe: 1 when the part's password has been verified on this connection. A 0 does not
// tell a part that is not logged in from a missing card. Leaves the part's user certificate
// current.
int VESKGetLoginStatus(VESKHandle* handle, uint32_t part);
// Login probe, then selects the certificate file, which a caller can then read.
int VESKFindCert(VESKHandle* handle, uint32_t part, uint32_t certType);
// Not provided: always 0, kind 99.
int VESKChangePassword(VESKHandle* handle);
// Reads the 160-byte token information file and copies the first count bytes (at most the whole
// structure; a negative count copies nothing) of the CK_TOKEN_INFO built from it.
int VESKGetTokenInfo(VESKHandle* handle, CK_TOKEN_INFO* info, int32_t count);

}  // extern "C"
