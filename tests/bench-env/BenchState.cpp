/*
 * Turns a BenchState into key=value lines and back, so that separate processes can share it
 * through one file. Loading collects the lines into a map and picks the known keys from it; saving
 * builds the whole text first, then replaces the file by a rename. The two functions must agree on
 * the key names.
 */
#include "BenchState.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "BenchError.h"

namespace bench {
namespace {

// Needs both keys: half a pair, or a number that std::stol or std::stoull rejects by throwing,
// counts as no process.
std::optional<ProcessId> process(const std::map<std::string, std::string>& values, const std::string& name)
{
    auto pid = values.find(name + ".pid");
    auto start = values.find(name + ".start");
    if (pid == values.end() || start == values.end())
        return std::nullopt;
    try {
        return ProcessId{static_cast<pid_t>(std::stol(pid->second)), std::stoull(start->second)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

BenchState BenchState::load(const std::string& path)
{
    std::ifstream in(path);
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line)) {
        const auto equals = line.find('=');
        // Splits at the first '=', so "daemon.readers=A=B" gives the value "A=B".
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    BenchState state;
    state.daemon = process(values, "daemon");
    if (auto name = values.find("daemon.readers"); name != values.end() && !name->second.empty())
        state.friendlyName = name->second;
    state.card = process(values, "card");
    // A missing key reads as an empty string, which leaves the default at true.
    state.defaultCard = values["card.default"] != "no";
    return state;
}

void BenchState::save(const std::string& path) const
{
    std::ostringstream out;
    if (daemon)
        out << "daemon.pid=" << daemon->pid << "\ndaemon.start=" << daemon->startTime << "\n";
    out << "daemon.readers=" << friendlyName.value_or("") << "\n";
    if (card)
        out << "card.pid=" << card->pid << "\ncard.start=" << card->startTime << "\n";
    out << "card.default=" << (defaultCard ? "yes" : "no") << "\n";
    const std::string temporary = path + ".new";
    {
        std::ofstream file(temporary, std::ios::trunc);
        file << out.str();
        if (!file)
            throw BenchError("cannot write " + temporary);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
        throw BenchError("cannot write " + path);
}

}  // namespace bench
