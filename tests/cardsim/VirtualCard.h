// The card's signature application: the command handling behind the vpcd link, usable in-process.
#pragma once

#include <cstdint>
#include <optional>

#include "Apdu.h"
#include "CardConfig.h"
#include "CardLayout.h"
#include "FaultPlan.h"

namespace cardsim {

class VirtualCard {
public:
    explicit VirtualCard(CardConfig config);

    const Bytes& atr() const { return config_.atr; }

    // Power off, power on and reset each end the card session: no selection, nothing verified.
    void powerOff() { endSession(); }
    void powerOn() { endSession(); }
    void reset() { endSession(); }

    // One command APDU in, one response out (data and status word).
    Bytes transmit(const Bytes& command);

    // Back to the configured card: retry counters, session and fault counts as at the start.
    void restart();

private:
    struct PasswordState {
        unsigned tries = 0;
        bool verified = false;
    };

    void endSession();
    Response execute(const CommandApdu& apdu);
    Response select(const CommandApdu& apdu);
    Response readBinary(const CommandApdu& apdu);
    Response verify(const CommandApdu& apdu);
    Response sign(const CommandApdu& apdu);

    const PasswordConfig& passwordConfig(Part part) const;
    PasswordState& password(Part part);
    std::uint16_t triesWord(unsigned tries) const;  // 63 Cx, 63 00 or the blocked word
    const FileInfo* currentFile() const;

    CardConfig config_;
    FaultPlan faults_;
    bool applicationSelected_ = false;
    std::optional<std::uint16_t> currentFile_;
    PasswordState signature_;
    PasswordState authentication_;
};

}  // namespace cardsim
