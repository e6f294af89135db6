// The card API: operations on a card library handle. Each takes the handle first, refuses an
// unregistered one (ERR "invalid handle", result 0, record untouched), otherwise resets the
// handle's error record to {0, 0} and answers 1 for success or 0 with the reason in the record.
#pragma once

#include "VESKCertTypes.h"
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
// are not changed). count 0 sends VERIFY without data, the retry-counter query: it answers 1 when
// the password is already verified, else fails with the card's status word as detail (63 Cx, x
// tries left). Kinds: 20 mismatch, 21 locked, else 1.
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

// Certificates and public key. Every certificate is read from the card again; nothing is cached.
// A copy of the certificate file (at most 3900 bytes: longer ones come back cut), registered;
// free it with VESKFreeCert. Without a place for the buffer only the length is reported.
int VESKLoadCert(VESKHandle* handle, uint32_t part, uint32_t certType, uint8_t** cert, int32_t* length);
void VESKFreeCert(uint8_t* cert);
// Fills the record (needs the part's login); its buffers are registered, free them with
// VESKFreeCertificateProperties, which leaves the members as they are.
int VESKGetCertificateProperties(VESKHandle* handle, uint32_t part, uint32_t certType, VESKCertificateProperties* cert);
void VESKFreeCertificateProperties(VESKCertificateProperties* cert);
// Modulus length and bytes (into the caller's buffer of VESK_MODULUS_BUFFER_SIZE bytes) and the
// exponent of the certificate's key.
int VESKGetPubKey(VESKHandle* handle, uint32_t part, uint32_t certType, VESKPublicKey* key);
// Login probe, then selects the part's private key file.
int VESKFindKey(VESKHandle* handle, uint32_t part);

// The card signs a DigestInfo (1 to 255 bytes) with the part's key; out receives the signature as
// the card returned it (room: 256 bytes).
int VESKSign(VESKHandle* handle, uint32_t part, const uint8_t* data, int32_t dataLen, uint8_t* out);

// Host digests (algorithm 1 SHA-1, 2 SHA-256) on the crypto service of the handle's keychain. The
// handle has one digest context: an init replaces it, a final finishes it (a second final fails).
int VESKDigestInit(VESKHandle* handle, uint32_t algorithm);
int VESKDigestUpdate(VESKHandle* handle, const uint8_t* data, int32_t length);
// out: room for the digest (20 or 32 bytes).
int VESKDigestFinal(VESKHandle* handle, uint8_t* out);

// Host verification. mechanism 1 (RSA PKCS#1 v1.5); a successful init replaces the handle's key.
int VESKVerifyInit(VESKHandle* handle, uint32_t mechanism, const VESKPublicKey* key);
// dataLen 20, 32 or 51: verified as the data stands; 35: a SHA-1 DigestInfo whose hash is
// verified. 1 when the signature verifies; 0 with the record {0, 0} when it does not; 0 with a
// kind on failure.
int VESKVerify(VESKHandle* handle, const uint8_t* data, uint32_t dataLen, const uint8_t* signature,
               int32_t signatureLen);

}  // extern "C"
