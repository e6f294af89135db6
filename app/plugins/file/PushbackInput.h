// A pollable input stream over another that first gives back bytes put in front of it. The page
// server hands it to libsoup for one request at a time and puts back what libsoup had read ahead
// of the next one, so that requests that a client sent without waiting for answers are kept.
#pragma once

#include <gio/gio.h>

#include <cstddef>

G_BEGIN_DECLS

#define LOCALPAGE_TYPE_PUSHBACK_INPUT (localpage_pushback_input_get_type())
G_DECLARE_FINAL_TYPE(LocalPagePushbackInput, localpage_pushback_input, LOCALPAGE, PUSHBACK_INPUT, GInputStream)

G_END_DECLS

namespace localpage {

// Over a pollable stream, which it keeps open when it is closed itself.
LocalPagePushbackInput* pushbackInputNew(GInputStream* base);

// The bytes are read before any that are put back already, and before the base's.
void pushBack(LocalPagePushbackInput* input, const void* bytes, size_t size);
size_t pushedBack(LocalPagePushbackInput* input);

// While held, reading would block and nothing is readable, whatever the base has.
void holdInput(LocalPagePushbackInput* input, bool held);

// Called once, when the stream is closed (its reader is done with the connection).
void onInputClosed(LocalPagePushbackInput* input, void (*closed)(gpointer), gpointer data);

}  // namespace localpage
