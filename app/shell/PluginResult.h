// What an action answers: a status, one payload and the keep-callback flag.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Value.h"

namespace shell {

enum CommandStatus : uint32_t {
    CommandStatusNoResult = 0,
    CommandStatusOK = 1,
    CommandStatusError = 9,
};

class PluginResult {
public:
    explicit PluginResult(uint32_t status, Value payload = {}) : status_(status), payload_(std::move(payload)) {}

    // An absent text reaches the script as null, like no payload.
    static PluginResult withText(uint32_t status, std::optional<std::string> text);
    static PluginResult withList(uint32_t status, List list) { return PluginResult(status, Value(std::move(list))); }
    static PluginResult withDictionary(uint32_t status, Dictionary dictionary)
    {
        return PluginResult(status, Value(std::move(dictionary)));
    }
    static PluginResult withBytes(uint32_t status, Bytes bytes)
    {
        return PluginResult(status, Value(std::move(bytes)));
    }

    uint32_t status() const { return status_; }
    const Value& payload() const { return payload_; }
    bool keepCallback() const { return keepCallback_; }
    void setKeepCallback(bool keep) { keepCallback_ = keep; }

private:
    uint32_t status_;
    Value payload_;
    bool keepCallback_ = false;
};

}  // namespace shell
