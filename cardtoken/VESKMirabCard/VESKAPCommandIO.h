// The card command layer: thin operations over PC/SC that take raw PC/SC handles and the handle's
// error record, and return 0 on success or the error kind they set.
#pragma once

#include "VESKError.h"

#include <PCSC/winscard.h>
#include <cstdint>

extern "C" {

void setError(VESKErrorInfo* error, uint64_t kind, int64_t detail);

uint64_t CardInitialize(SCARDCONTEXT* context, VESKErrorInfo* error);
uint64_t CardFinalize(SCARDCONTEXT context, VESKErrorInfo* error);
// The reader multi-string of all groups, malloc'd; the caller frees it with CardFreeMemory.
uint64_t CardListReaders(SCARDCONTEXT context, char** readers, uint32_t* length, VESKErrorInfo* error);
void CardFreeMemory(void* block);
// present: 1 when a card is in the reader, else 0; untouched on failure.
uint64_t CardGetCardStatus(SCARDCONTEXT context, const char* readerName, int32_t* present, VESKErrorInfo* error);

}  // extern "C"
