/*
 * Reads are answered from a front buffer until it is empty and only then from the base stream, and
 * a hold flag stops both. The blocking and the pollable entry points meet in readSome, so they
 * give the bytes in one order. Closing runs a callback and leaves the base open; the base is let
 * go of when the object is finalized.
 */
#include "PushbackInput.h"

#include <cstring>

struct _LocalPagePushbackInput {
    // Has to stay the first member: GObject treats a pointer to the instance as a pointer to its
    // parent.
    GInputStream parent;
    // A reference of our own, taken in pushbackInputNew and dropped in finalize.
    GInputStream* base;
    GByteArray* front;  // given before the base's bytes
    gboolean held;
    void (*closed)(gpointer);
    gpointer closedData;
};

static void localpage_pushback_input_pollable_init(GPollableInputStreamInterface* iface);

G_DEFINE_FINAL_TYPE_WITH_CODE(LocalPagePushbackInput, localpage_pushback_input, G_TYPE_INPUT_STREAM,
                              G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM,
                                                    localpage_pushback_input_pollable_init))

namespace {

gssize wouldBlock(GError** error)
{
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "held");
    return -1;
}

// One read never mixes front and base bytes. With 5 bytes in front, a read of 3 gives 3, and a
// following read of 10 gives the last 2. The caller makes sure that the front is not empty, since
// a result of 0 would mean the end of the stream.
gssize readFront(LocalPagePushbackInput* input, void* buffer, gsize count)
{
    const gsize size = MIN(count, input->front->len);
    memcpy(buffer, input->front->data, size);
    g_byte_array_remove_range(input->front, 0, static_cast<guint>(size));
    return static_cast<gssize>(size);
}

gssize readSome(GInputStream* stream, void* buffer, gsize count, gboolean blocking, GCancellable* cancellable,
                GError** error)
{
    auto* input = LOCALPAGE_PUSHBACK_INPUT(stream);
    // Tested before the front, so bytes put back are withheld too. Even a blocking read fails at
    // once here instead of waiting for the hold to end.
    if (input->held)
        return wouldBlock(error);
    if (input->front->len > 0)
        return readFront(input, buffer, count);
    return g_pollable_stream_read(input->base, buffer, count, blocking, cancellable, error);
}

gssize readBlocking(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error)
{
    return readSome(stream, buffer, count, TRUE, cancellable, error);
}

gssize readNonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError** error)
{
    return readSome(G_INPUT_STREAM(stream), buffer, count, FALSE, nullptr, error);
}

// Fixed at TRUE, so the base must be pollable itself: isReadable and createSource cast it without
// asking.
gboolean canPoll(GPollableInputStream*)
{
    return TRUE;
}

gboolean isReadable(GPollableInputStream* stream)
{
    auto* input = LOCALPAGE_PUSHBACK_INPUT(stream);
    return !input->held
           && (input->front->len > 0 || g_pollable_input_stream_is_readable(G_POLLABLE_INPUT_STREAM(input->base)));
}

GSource* createSource(GPollableInputStream* stream, GCancellable* cancellable)
{
    auto* input = LOCALPAGE_PUSHBACK_INPUT(stream);
    // Bytes in front cause no event on the base, so a timeout of 0 stands in and fires at once.
    GSource* ready = input->front->len > 0
                         ? g_timeout_source_new(0)
                         : g_pollable_input_stream_create_source(G_POLLABLE_INPUT_STREAM(input->base), cancellable);
    // The child only wakes the pollable source around it, but GLib still needs a callback on it to
    // dispatch it.
    g_source_set_dummy_callback(ready);
    GSource* source = g_pollable_source_new(G_OBJECT(stream));
    g_source_add_child_source(source, ready);
    // The parent source holds its own reference to the child by now.
    g_source_unref(ready);
    return source;
}

// GInputStream also closes itself when disposed of, so dropping the last reference to an open
// stream comes through here too.
gboolean closeInput(GInputStream* stream, GCancellable*, GError**)
{
    auto* input = LOCALPAGE_PUSHBACK_INPUT(stream);
    if (void (*closed)(gpointer) = input->closed) {
        // Cleared before the call, so a callback that gets back here does not run twice.
        input->closed = nullptr;
        closed(input->closedData);
    }
    return TRUE;
}

}  // namespace

static void localpage_pushback_input_pollable_init(GPollableInputStreamInterface* iface)
{
    iface->can_poll = canPoll;
    iface->is_readable = isReadable;
    iface->create_source = createSource;
    iface->read_nonblocking = readNonblocking;
}

// GObject fills a new instance with zeros: not held, no callback, no base yet.
static void localpage_pushback_input_init(LocalPagePushbackInput* input)
{
    input->front = g_byte_array_new();
}

static void localpage_pushback_input_finalize(GObject* object)
{
    auto* input = LOCALPAGE_PUSHBACK_INPUT(object);
    g_byte_array_unref(input->front);
    g_clear_object(&input->base);
    G_OBJECT_CLASS(localpage_pushback_input_parent_class)->finalize(object);
}

static void localpage_pushback_input_class_init(LocalPagePushbackInputClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = localpage_pushback_input_finalize;
    G_INPUT_STREAM_CLASS(klass)->read_fn = readBlocking;
    G_INPUT_STREAM_CLASS(klass)->close_fn = closeInput;
}

namespace localpage {

LocalPagePushbackInput* pushbackInputNew(GInputStream* base)
{
    auto* input = LOCALPAGE_PUSHBACK_INPUT(g_object_new(LOCALPAGE_TYPE_PUSHBACK_INPUT, nullptr));
    input->base = G_INPUT_STREAM(g_object_ref(base));
    return input;
}

// The bytes are copied. Putting back "cd" and then "ab" makes the next reads give "abcd".
void pushBack(LocalPagePushbackInput* input, const void* bytes, size_t size)
{
    g_byte_array_prepend(input->front, static_cast<const guint8*>(bytes), static_cast<guint>(size));
}

size_t pushedBack(LocalPagePushbackInput* input)
{
    return input->front->len;
}

void holdInput(LocalPagePushbackInput* input, bool held)
{
    input->held = held;
}

// There is one slot: a second call replaces the first callback. The data is not owned and must
// last until the close.
void onInputClosed(LocalPagePushbackInput* input, void (*closed)(gpointer), gpointer data)
{
    input->closed = closed;
    input->closedData = data;
}

}  // namespace localpage
