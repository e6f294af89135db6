// Work run in a child process of the test: for limits and mounts of its own, or work that may hang.
// Header only.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <string>

namespace testchild {

struct ChildReport {
    bool exited = false;
    int signal = 0;
    std::string text;
};

// Runs the work in a child process, which an alarm ends after a minute; the text it answers (or
// "exception: " and what a thrown exception says) comes back in the report.
inline ChildReport inChild(const std::function<std::string()>& work)
{
    int channel[2];
    if (pipe(channel) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        alarm(60);
        std::string text;
        try {
            text = work();
        } catch (const std::exception& error) {
            text = std::string("exception: ") + error.what();
        }
        for (size_t done = 0; done < text.size();) {
            const ssize_t written = ::write(channel[1], text.data() + done, text.size() - done);
            if (written <= 0)
                break;
            done += static_cast<size_t>(written);
        }
        _exit(0);
    }
    close(channel[1]);
    ChildReport report;
    char buffer[4096];
    for (ssize_t count; (count = read(channel[0], buffer, sizeof buffer)) > 0;)
        report.text.append(buffer, static_cast<size_t>(count));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    report.exited = WIFEXITED(status);
    report.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return report;
}

}  // namespace testchild
