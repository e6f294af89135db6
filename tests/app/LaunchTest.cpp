// The built application from its bundle layout, as a user starts it: it shows the start page, a
// second launch reaches the first and ends, and quitting from the menu ends the first.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <string>

#include "BuildSettings.h"
#include "WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using apptest::waitUntil;

// One run of the program with its standard error read line by line.
class Launch {
public:
    // Starts the program with only standard error piped. When spawning fails, process_ and errors_
    // stay null and exited() stays false, since no wait is ever registered.
    Launch()
    {
        GError* error = nullptr;
        const char* argv[] = {TESSALY_EXECUTABLE, nullptr};
        process_ = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDERR_PIPE, &error);
        if (!process_) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return;
        }
        errors_ = g_data_input_stream_new(g_subprocess_get_stderr_pipe(process_));
        // Reading starts at once and goes on through the main loop, so output gathers while a test
        // waits for something else.
        readLine();
        // The callback holds a bare pointer to this object, which therefore must not be copied or
        // moved while the process runs.
        g_subprocess_wait_async(
            process_, nullptr,
            [](GObject*, GAsyncResult*, gpointer self) { static_cast<Launch*>(self)->exited_ = true; }, this);
    }
    ~Launch()
    {
        // A process still running is killed, then its exit callback is awaited for up to 10
        // seconds, because it writes exited_ in this object.
        if (process_ && !exited_) {
            g_subprocess_force_exit(process_);
            waitUntil([this] { return exited_; }, 10s);
        }
        g_clear_object(&errors_);
        g_clear_object(&process_);
    }

    bool exited() const { return exited_; }
    // Ask only once exited() is true. A process ended by a signal has no exit status and yields
    // -1, which no normal exit gives.
    int exitStatus() const
    {
        return g_subprocess_get_if_exited(process_) ? g_subprocess_get_exit_status(process_) : -1;
    }
    const std::string& errorOutput() const { return output_; }

private:
    // One read is outstanding at a time: each completed line is stored, then starts the next read.
    void readLine()
    {
        g_data_input_stream_read_line_async(
            errors_, G_PRIORITY_DEFAULT, nullptr,
            [](GObject* stream, GAsyncResult* result, gpointer data) {
                auto* self = static_cast<Launch*>(data);
                gsize length = 0;
                char* line =
                    g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(stream), result, &length, nullptr);
                // Null means the end of the stream or a read error; either one ends the chain of
                // reads.
                if (!line)
                    return;
                // The read strips the line ending, so it is put back to keep lines apart in
                // output_.
                self->output_ += std::string(line, length) + "\n";
                g_free(line);
                self->readLine();
            },
            this);
    }

    GSubprocess* process_ = nullptr;
    GDataInputStream* errors_ = nullptr;
    std::string output_;
    bool exited_ = false;
};

// GApplication exports its actions at a path made from its identifier: "a.b.C" becomes "/a/b/C".
std::string objectPath()
{
    std::string path = "/" + std::string(TESSALY_APPLICATION_ID);
    for (char& c : path)
        if (c == '.')
            c = '/';
    return path;
}

TEST(LaunchTest, SecondLaunchReachesTheFirstAndQuitFromTheMenuEndsIt)
{
    Launch first;
    // An early exit also ends the wait, so a crash at startup fails at the next assertion instead
    // of after 60 seconds.
    ASSERT_TRUE(waitUntil(
        [&] { return first.errorOutput().find("page loaded: file://") != std::string::npos || first.exited(); }, 60s))
        << first.errorOutput();
    ASSERT_FALSE(first.exited()) << first.errorOutput();
    EXPECT_NE(first.errorOutput().find("/share/tessaly/www/index.html"), std::string::npos) << first.errorOutput();

    {
        Launch second;
        ASSERT_TRUE(waitUntil([&] { return second.exited(); }, 30s)) << "the second launch kept running";
        EXPECT_EQ(second.exitStatus(), 0) << second.errorOutput();
        EXPECT_EQ(second.errorOutput().find("page loaded"), std::string::npos) << "the second launch opened a window";
    }
    EXPECT_FALSE(first.exited());

    // The menu's quit item is the application action "quit"; the session bus reaches it from outside.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    GError* error = nullptr;
    // The arguments are the action's name, its parameters and the platform data; a null for either
    // array makes it empty.
    GVariant* reply = g_dbus_connection_call_sync(bus, TESSALY_APPLICATION_ID, objectPath().c_str(), "org.gtk.Actions",
                                                  "Activate", g_variant_new("(sava{sv})", "quit", nullptr, nullptr),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    EXPECT_NE(reply, nullptr) << (error ? error->message : "");
    g_clear_error(&error);
    if (reply)
        g_variant_unref(reply);
    g_object_unref(bus);

    // The reply only shows that the call was taken; the process ends later, so its exit is awaited
    // separately.
    EXPECT_TRUE(waitUntil([&] { return first.exited(); }, 30s)) << "quit did not end the application";
    EXPECT_EQ(first.exitStatus(), 0) << first.errorOutput();
}

}  // namespace
