// The card's answers inside the fuzz binary: read one after another from the fuzz input.
#pragma once

#include <cstddef>
#include <cstdint>

// Each answer starts with a length octet: below 0xFE the answer's length, 0xFE a two-octet
// big-endian length follows, 0xFF the transmission itself fails. An answer that the input cuts
// short is what is left; no input left means the card is gone.
void cardAnswersBegin(const uint8_t* data, size_t size);
