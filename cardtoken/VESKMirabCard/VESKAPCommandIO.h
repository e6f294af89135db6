// The card command layer: thin operations over PC/SC that take raw PC/SC handles and the handle's
// error record, and return 0 on success or the error kind they set.
#pragma once

#include "VESKError.h"

#include <PCSC/winscard.h>
#include <cstdint>
#include <semaphore.h>

extern "C" {

void setError(VESKErrorInfo* error, uint64_t kind, int64_t detail);

uint64_t CardInitialize(SCARDCONTEXT* context, VESKErrorInfo* error);
uint64_t CardFinalize(SCARDCONTEXT context, VESKErrorInfo* error);
// The reader multi-string of all groups, malloc'd; the caller frees it with CardFreeMemory.
uint64_t CardListReaders(SCARDCONTEXT context, char** readers, uint32_t* length, VESKErrorInfo* error);
void CardFreeMemory(void* block);
// present: 1 when a card is in the reader, else 0; untouched on failure.
uint64_t CardGetCardStatus(SCARDCONTEXT context, const char* readerName, int32_t* present, VESKErrorInfo* error);

// Connection to the reader: exclusive first; when another application holds the card, shared,
// guarded by the named semaphore "/VESKMirabCard_CardConnect" (at most one process of this module
// shares the card system-wide). The semaphore is removed at disconnect and when the shared
// connection fails.
uint64_t CardConnect(SCARDCONTEXT context, SCARDHANDLE* card, const char* readerName, VESKErrorInfo* error);
// Disconnects with a card reset (which undoes every password verification).
uint64_t CardDisconnect(SCARDHANDLE card, VESKErrorInfo* error);

// Sends one short command APDU over T=1: CLA INS P1 P2 [Lc data] [Le], Le being the expected
// length without data and 00 after data. dataLength and *expectedLength are 0-255 (0: none). On
// return *expectedLength is the number of data bytes copied into response (256 bytes). Results: 0;
// 1 with kind 1 (exchange failed); 27 with kind 27 and the status word as detail (not 90 00).
uint64_t CardTransmit(SCARDHANDLE card, uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, uint32_t dataLength,
                      const uint8_t* data, uint32_t* expectedLength, uint8_t* response, uint16_t* statusWord,
                      VESKErrorInfo* error);

// The card commands. Each returns 0 or the kind it left in the record (a status word other than
// 90 00 becomes kind 1 with the status word as detail, except where noted).
uint64_t CardSelectFile(SCARDHANDLE card, const uint8_t* fileId, uint32_t count, VESKErrorInfo* error);
// Reads up to length (0-255; 0 sends no Le) bytes at the offset into buffer; a short answer
// leaves the rest of the buffer as it was.
uint64_t CardReadBinary(SCARDHANDLE card, uint16_t offset, uint8_t* buffer, uint32_t length, VESKErrorInfo* error);
// The first length bytes of the token information file.
uint64_t CardGetTokenInfo(SCARDHANDLE card, uint8_t* buffer, uint32_t length, VESKErrorInfo* error);
// Selects the card application unless its token label can already be read; 3 (kind 3) when the
// label still differs afterwards.
uint64_t CardActivaApp(SCARDHANDLE card, VESKErrorInfo* error);
// Selects the card application; with a label area, copies the first 32 bytes of the token file.
uint64_t CardActivaAppGetInfo(SCARDHANDLE card, uint8_t* label, VESKErrorInfo* error);
// VERIFY of the part's password (part 1: the signature password, sent upper-cased; else the
// authentication PIN, sent as given). The caller's bytes are never changed. count 0 sends VERIFY
// without data (the retry-counter query). Failures: 20 (63 00, 63 C1-63 CF), 21 (63 C0, 69 84),
// else 1.
uint64_t CardLogin(SCARDHANDLE card, uint32_t part, const uint8_t* password, uint32_t count, VESKErrorInfo* error);
// Select the part's certificate (type 1 user, else CA) or private key file.
uint64_t CardFindCert(SCARDHANDLE card, uint32_t part, uint32_t certType, VESKErrorInfo* error);
uint64_t CardFindKey(SCARDHANDLE card, uint32_t part, VESKErrorInfo* error);
// The login probe: 0 when the part's user certificate can be read, that is, when its password was
// verified on this connection; 1 (kind 1, the card's status word) otherwise.
uint64_t CardGetLoginStatus(SCARDHANDLE card, uint32_t part, VESKErrorInfo* error);

}  // extern "C"

// A failed PC/SC call: its "system call error" line at the caller's location, then the error
// record (kind VESK_ERR_SYSTEM, the status as detail). Answers VESK_ERR_SYSTEM.
uint64_t pcscCallFailed(const char* called, LONG status, VESKErrorInfo* error, const char* srcPath, int32_t line);
#define CRD_PCSC_FAILED(called, status, error) pcscCallFailed((called), (status), (error), __FILE__, __LINE__)

// The named semaphore this process holds while connected in shared mode; SEM_FAILED when none.
extern sem_t* g_phsemaphore;
