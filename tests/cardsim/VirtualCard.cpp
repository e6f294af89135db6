/*
 * Answers command APDUs from the configured files, keys and passwords. Each command goes to the
 * fault plan first, then through the parser, and is dispatched on class and instruction. SELECT
 * sets the current file, and reading, VERIFY and signing act on it, so a caller selects the
 * application, verifies on a password file, then selects the certificate or key. Verification is
 * held per part and lasts until a mismatch or the end of the session; retry counters outlast the
 * session.
 */
#include "VirtualCard.h"

#include <algorithm>

namespace cardsim {

// The fault plan copies its rules from config_, not from the moved-from parameter, so config_ must
// stay declared before faults_.
VirtualCard::VirtualCard(CardConfig config) : config_(std::move(config)), faults_(config_.faults)
{
    restart();
}

// The counters start at the configured tries, which may be lower than the maxTries that a match
// restores.
void VirtualCard::restart()
{
    faults_.restart();
    signature_ = {config_.signature.tries, false};
    authentication_ = {config_.authentication.tries, false};
    endSession();
}

// The tries are left alone, so a blocked password stays blocked through power-off and reset.
void VirtualCard::endSession()
{
    applicationSelected_ = false;
    currentFile_.reset();
    signature_.verified = false;
    authentication_.verified = false;
}

Bytes VirtualCard::transmit(const Bytes& command)
{
    // Asked before parsing, so malformed commands count and can match too. A command answered here
    // changes nothing on the card but the fault counts.
    if (auto word = faults_.next(command))
        return Response::status(*word).toBytes();
    auto apdu = parseCommand(command);
    if (!apdu)
        return Response::status(sw::wrongLength).toBytes();
    return execute(*apdu).toBytes();
}

Response VirtualCard::execute(const CommandApdu& apdu)
{
    if (apdu.cla == 0x00) {
        switch (apdu.ins) {
        case 0xA4:
            return select(apdu);
        case 0xB0:
            return readBinary(apdu);
        case 0x20:
            return verify(apdu);
        }
        return Response::status(sw::insNotSupported);
    }
    if (apdu.cla == 0x80) {
        if (apdu.ins == 0x2A)
            return sign(apdu);
        return Response::status(sw::insNotSupported);
    }
    return Response::status(sw::claNotSupported);
}

Response VirtualCard::select(const CommandApdu& apdu)
{
    if (apdu.p1 == 0x04 && apdu.p2 == 0x0C) {
        if (!std::equal(apdu.data.begin(), apdu.data.end(), kApplicationId.begin(), kApplicationId.end()))
            return Response::status(sw::notFound);
        applicationSelected_ = true;
        // Selecting the application again drops the file but keeps what has been verified.
        currentFile_.reset();
        return {};
    }
    if (apdu.p1 == 0x02 && apdu.p2 == 0x0C) {
        if (apdu.data.size() != 2)
            return Response::status(sw::wrongLength);
        // The identifier comes high byte first: 00 1B gives 0x001B.
        const std::uint16_t id = static_cast<std::uint16_t>(apdu.data[0] << 8 | apdu.data[1]);
        const FileInfo* file = findFile(id);
        bool present = false;
        if (file != nullptr) {
            switch (file->kind) {
            case FileKind::TokenInfo:
            case FileKind::Certificate:
                present = config_.dataFiles.count(id) != 0;
                break;
            case FileKind::Key:
                present = config_.keys.count(id) != 0;
                break;
            case FileKind::Password:
                present = passwordConfig(file->part).present;
                break;
            }
        }
        // Returning before the assignment keeps the previous file current after a failed SELECT.
        if (!applicationSelected_ || !present)
            return Response::status(sw::notFound);
        currentFile_ = id;
        return {};
    }
    return Response::status(sw::wrongP1P2);
}

Response VirtualCard::readBinary(const CommandApdu& apdu)
{
    if (!apdu.data.empty() || !apdu.le)
        return Response::status(sw::wrongLength);
    const FileInfo* file = currentFile();
    if (file == nullptr)
        return Response::status(sw::noCurrentFile);
    if (file->kind != FileKind::TokenInfo && file->kind != FileKind::Certificate)
        return Response::status(sw::incompatibleFile);
    if (file->part != Part::None && !password(file->part).verified)
        return Response::status(sw::securityNotSatisfied);
    // SELECT lets in only identifiers found in dataFiles, and config_ does not change afterwards,
    // so at() finds the entry.
    const Bytes& content = config_.dataFiles.at(file->id);
    // P1 is the high byte: 0E F1 gives 14 * 256 + 241 = 3825.
    const std::size_t offset = static_cast<std::size_t>(apdu.p1) * 256 + apdu.p2;
    if (offset >= content.size())
        return Response::status(sw::wrongOffset);
    // A read past the end is cut short: offset 159 of 160 bytes with Le 16 returns one byte.
    const std::size_t count = std::min<std::size_t>(*apdu.le, content.size() - offset);
    const auto begin = content.begin() + static_cast<std::ptrdiff_t>(offset);
    return {Bytes(begin, begin + static_cast<std::ptrdiff_t>(count)), sw::ok};
}

Response VirtualCard::verify(const CommandApdu& apdu)
{
    if (apdu.p1 != 0x00 || apdu.p2 != 0x80)
        return Response::status(sw::wrongP1P2);
    const FileInfo* file = currentFile();
    if (file == nullptr || file->kind != FileKind::Password)
        return Response::status(sw::noCurrentFile);
    PasswordState& state = password(file->part);
    // Checked before the secret is compared, so the right password does not unblock the card.
    if (state.tries == 0)
        return Response::status(config_.blockedSw);
    // VERIFY without data asks for the state and costs no try.
    if (apdu.data.empty())
        return Response::status(state.verified ? sw::ok : triesWord(state.tries));
    if (apdu.data == passwordConfig(file->part).secret) {
        state.tries = passwordConfig(file->part).maxTries;
        state.verified = true;
        return {};
    }
    // A mismatch also withdraws an earlier verification, which locks the part's files again.
    state.verified = false;
    --state.tries;
    // The mismatch that uses up the last try answers 63 C0 whatever the blocked word.
    return Response::status(state.tries == 0 ? 0x63C0 : triesWord(state.tries));
}

Response VirtualCard::sign(const CommandApdu& apdu)
{
    if (apdu.p1 != 0x00 || apdu.p2 != 0x80)
        return Response::status(sw::wrongP1P2);
    if (apdu.data.empty())
        return Response::status(sw::wrongLength);
    const FileInfo* file = currentFile();
    if (file == nullptr || file->kind != FileKind::Key)
        return Response::status(sw::noCurrentFile);
    if (!password(file->part).verified)
        return Response::status(sw::securityNotSatisfied);
    // Empty data was refused above, so data too long for the padding is the usual reason for
    // getting nothing here.
    auto signature = config_.keys.at(file->id)->sign(apdu.data);
    if (!signature)
        return Response::status(sw::wrongData);
    return {std::move(*signature), sw::ok};
}

const PasswordConfig& VirtualCard::passwordConfig(Part part) const
{
    // Part::None would end up at authentication, so callers pass the part of a guarded file.
    return part == Part::Signature ? config_.signature : config_.authentication;
}

VirtualCard::PasswordState& VirtualCard::password(Part part)
{
    return part == Part::Signature ? signature_ : authentication_;
}

std::uint16_t VirtualCard::triesWord(unsigned tries) const
{
    if (tries == 0)
        return config_.blockedSw;
    // The count goes into the low hex digit: five tries left gives 0x63C5.
    return config_.answer6300 ? 0x6300 : static_cast<std::uint16_t>(0x63C0 | tries);
}

const FileInfo* VirtualCard::currentFile() const
{
    return currentFile_ ? findFile(*currentFile_) : nullptr;
}

}  // namespace cardsim
