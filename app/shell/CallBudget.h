// What one call's arguments may hold. It is checked before each copy of them would be made: by the
// page script before the call leaves the page, by the bridge's relay before it posts the call, and
// by the native side before it decodes the message. Every list element and dictionary entry counts,
// at any depth, and a typed array as many entries as its length (the engine hands it over as a
// dictionary of its elements); a byte buffer at the top level of the list costs nothing. Lengths
// and counts are checked before any element is read.
#pragma once

#include <cstddef>
#include <string>

namespace shell {

// At most this many values in one call: a sparse array is free for the script however long, but
// costs us per element.
inline constexpr size_t kMaxValuesPerMessage = 1'000'000;

// Deepest level of a value (the list's elements are at level 1). Messages are structured clones,
// which keep cycles: a list or dictionary that holds itself nests without end.
inline constexpr int kMaxNesting = 512;

// A script expression whose value is the check: a function (args, buffersAreBytes) that tells
// whether an argument list fits. The relay checks the list as posted, where only an array-buffer
// record {type: "ArrayBuffer", data: <text>} at the top level is bytes; the page script checks its
// list before encoding it (buffersAreBytes), where an ArrayBuffer or typed array at the top level
// is bytes as well. Anything but an array fits: it is no argument list.
std::string callBudgetScript();

}  // namespace shell
