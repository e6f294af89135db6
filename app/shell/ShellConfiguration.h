// The shell's configuration file at the top of the resources (a key file):
//
//     [services]      service name = plugin class (service names are matched in lower case)
//     [startup]       plugins = service names whose plugins are created at start-up
//     [preferences]   StartPage (default index.html), FullScreen, WindowWidth, WindowHeight
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace shell {

inline constexpr const char* kShellConfigurationFile = "shell.conf";

struct ShellConfiguration {
    std::map<std::string, std::string> services;  // lower-cased service name -> class name
    std::vector<std::string> startupPlugins;      // service names
    std::string startPage = "index.html";
    bool fullScreen = false;
    std::optional<int> windowWidth;
    std::optional<int> windowHeight;

    // A missing or unreadable file gives the defaults and a log line.
    static ShellConfiguration read(const std::string& path);
};

std::string lowercaseServiceName(const std::string& name);

}  // namespace shell
