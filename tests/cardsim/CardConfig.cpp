/*
 * Collects settings as text and turns them into a card description and link options in two stages.
 * Setting a key checks that the key is known, but apart from fault rules the value stays a string
 * until card() or link() converts it. A bad value that a later setting replaces therefore does no
 * harm. Inside card() the order matters: files are loaded before token fields are patched into
 * them, and passwords are checked once it is settled which password files are present.
 */
#include "CardConfig.h"

#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

#include "CardLayout.h"

namespace cardsim {
namespace {

// Keys accepted as they stand; those for faults, files and token fields are recognised separately
// in Settings::set. A key added here has no effect until card() or link() reads it.
const char* const kPlainKeys[] = {"port",          "log",          "control",        "atr",           "blocked-sw",
                                  "sw-6300",       "sig.password", "sig.tries",      "sig.max-tries", "sig.blocked",
                                  "auth.password", "auth.tries",   "auth.max-tries", "auth.blocked"};

// Returns a narrowed view of the same characters, so the result must not outlive the text passed
// in.
std::string_view trim(std::string_view text)
{
    // The cast is needed because isspace is undefined for negative char values.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// Being noreturn, it lets a function such as boolean() end with this call instead of a return
// value.
[[noreturn]] void fail(const std::string& key, const std::string& reason)
{
    throw ConfigError(key + ": " + reason);
}

// "file.000a" -> "file.000A"; empty when the key names no file of the card.
std::string fileKey(std::string_view key)
{
    // Nine characters are the prefix plus four hex digits, so a shortened ID such as "file.1B" is
    // not accepted.
    if (key.substr(0, 5) != "file." || key.size() != 9)
        return {};
    auto id = parseHex(key.substr(5));
    if (!id || id->size() != 2)
        return {};
    std::uint16_t value = static_cast<std::uint16_t>((*id)[0] << 8 | (*id)[1]);
    if (findFile(value) == nullptr)
        return {};
    // toHex gives "00 0A"; erasing the character at index 2 leaves "000A", the spelling that
    // card() looks up.
    return "file." + toHex(id->data(), 2).erase(2, 1);
}

// Callers must keep max within 32 bits, or the final cast would drop high bits. Parsing in 64 bits
// lets 0x100000000 be compared with max and refused instead of wrapping to 0.
std::uint32_t number(const std::string& key, const std::string& value, std::uint64_t max)
{
    std::string_view text = value;
    int base = 10;
    if (text.substr(0, 2) == "0x" || text.substr(0, 2) == "0X") {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint64_t result = 0;
    // from_chars takes no minus sign for an unsigned type and stops at the first character that
    // does not fit. Without the check of end, "12x" would pass as 12.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || result > max)
        fail(key, "'" + value + "' is not a number from 0 to " + std::to_string(max));
    return static_cast<std::uint32_t>(result);
}

bool boolean(const std::string& key, const std::string& value)
{
    if (value == "yes" || value == "true" || value == "on" || value == "1")
        return true;
    if (value == "no" || value == "false" || value == "off" || value == "0")
        return false;
    fail(key, "'" + value + "' is not yes or no");
}

Bytes hexValue(const std::string& key, std::string_view text)
{
    auto bytes = parseHex(text);
    if (!bytes)
        fail(key, "bad hex bytes");
    return *bytes;
}

// Text as it stands, or "hex:..." for any bytes.
Bytes textOrHex(const std::string& key, const std::string& value)
{
    if (value.rfind("hex:", 0) == 0)
        return hexValue(key, std::string_view(value).substr(4));
    return Bytes(value.begin(), value.end());
}

std::uint16_t statusWord(const std::string& key, const std::string& value)
{
    Bytes sw = hexValue(key, value);
    if (sw.size() != 2)
        fail(key, "a status word is two bytes");
    return static_cast<std::uint16_t>(sw[0] << 8 | sw[1]);
}

void patchField(Bytes& file, const TokenField& field, const std::string& key, const std::string& value)
{
    // The writes below go through an unchecked iterator, so the whole field must lie within the
    // file. Number writes four bytes and Version two whatever field.size says, so the field table
    // has to agree with that.
    if (file.size() < field.offset + field.size)
        fail(key, "the token information file has only " + std::to_string(file.size()) + " bytes");
    auto at = file.begin() + static_cast<std::ptrdiff_t>(field.offset);
    switch (field.type) {
    case FieldType::Text: {
        Bytes text = textOrHex(key, value);
        if (text.size() > field.size)
            fail(key, "longer than the field's " + std::to_string(field.size) + " bytes");
        // Short text is padded with blanks: "X" in a field of 16 bytes becomes X and 15 blanks.
        text.resize(field.size, ' ');
        std::copy(text.begin(), text.end(), at);
        break;
    }
    case FieldType::Number: {
        std::uint32_t n = number(key, value, 0xFFFFFFFFu);
        // Most significant byte first: 0x01020304 is stored as 01 02 03 04.
        for (int i = 0; i < 4; ++i)
            at[i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
        break;
    }
    case FieldType::Version: {
        const std::size_t dot = value.find('.');
        if (dot == std::string::npos)
            fail(key, "a version is written major.minor");
        // Each part must be a whole number up to 255. "1.2.3" is refused because the second part
        // would be "2.3".
        at[0] = static_cast<std::uint8_t>(number(key, value.substr(0, dot), 255));
        at[1] = static_cast<std::uint8_t>(number(key, value.substr(dot + 1), 255));
        break;
    }
    }
}

}  // namespace

void Settings::set(std::string_view rawKey, std::string_view rawValue)
{
    std::string key(trim(rawKey));
    std::string value(trim(rawValue));
    if (key == "fault") {
        // Parsed here only to report a bad rule where it is set. The text is kept, and card()
        // parses it again.
        try {
            FaultRule::parse(value);
        } catch (const std::invalid_argument& error) {
            fail(key, "'" + value + "': " + error.what());
        }
        faults_.push_back(value);
        return;
    }
    // Stored under the normalised key, so "file.000a" and "file.000A" replace each other.
    if (std::string file = fileKey(key); !file.empty()) {
        values_[file] = value;
        return;
    }
    // The prefix test comes first because substr(6) throws on a key shorter than six characters.
    bool known = key.rfind("token.", 0) == 0 && findTokenField(std::string_view(key).substr(6));
    for (const char* plain : kPlainKeys)
        known = known || key == plain;
    if (!known)
        throw ConfigError("unknown setting '" + key + "'");
    values_[key] = value;
}

void Settings::readText(std::string_view text, std::string_view origin)
{
    std::istringstream lines{std::string(text)};
    std::string line;
    // Skipped lines are counted too, so the number in an error matches the line in the source
    // text.
    for (int number = 1; std::getline(lines, line); ++number) {
        std::string_view content = trim(line);
        if (content.empty() || content.front() == '#')
            continue;
        // Only the first equals sign separates; "a = b=c" has the value "b=c".
        const std::size_t equals = content.find('=');
        try {
            if (equals == std::string_view::npos)
                throw ConfigError("expected 'key = value'");
            set(content.substr(0, equals), content.substr(equals + 1));
        } catch (const ConfigError& error) {
            // Settings from the lines before the bad one stay in place.
            throw ConfigError(std::string(origin) + ":" + std::to_string(number) + ": " + error.what());
        }
    }
}

void Settings::readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ConfigError("cannot read config file " + path);
    std::ostringstream text;
    text << in.rdbuf();
    readText(text.str(), path);
}

// Used for card files and keys. The log and control paths in link() are taken as written.
std::string Settings::path(const std::string& value) const
{
    if (value.empty() || value.front() == '/')
        return value;
    return fixturesDir_ + "/" + value;
}

Bytes Settings::fileBytes(const std::string& key, const std::string& value) const
{
    if (value.rfind("hex:", 0) == 0)
        return hexValue(key, std::string_view(value).substr(4));
    std::ifstream in(path(value), std::ios::binary);
    if (!in)
        fail(key, "cannot read " + path(value));
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The limit is 32768 + 256 = 33024, which the message repeats in decimal; change both
    // together.
    if (bytes.size() > 0x8000 + 256)
        fail(key, "a file of this card holds at most 33024 bytes");
    return bytes;
}

CardConfig Settings::card() const
{
    // Returns a pointer into values_, or null for a key that was not set, which differs from a key
    // set to an empty value.
    auto get = [this](const std::string& key) -> const std::string* {
        auto it = values_.find(key);
        return it == values_.end() ? nullptr : &it->second;
    };
    CardConfig card;
    if (auto* atr = get("atr")) {
        card.atr = hexValue("atr", *atr);
        if (card.atr.size() < 2 || card.atr.size() > 33)
            fail("atr", "an ATR has 2 to 33 bytes");
    }
    for (auto [prefix, config] : {std::pair{"sig.", &card.signature}, {"auth.", &card.authentication}}) {
        const std::string p = prefix;
        if (auto* secret = get(p + "password")) {
            config->secret = textOrHex(p + "password", *secret);
            if (config->secret.empty() || config->secret.size() > 255)
                fail(p + "password", "a password has 1 to 255 bytes");
        }
        // 15 is the largest count that fits the single hex digit x of a 63 Cx answer.
        if (auto* v = get(p + "max-tries"))
            config->maxTries = number(p + "max-tries", *v, 15);
        if (config->maxTries == 0)
            fail(p + "max-tries", "must be at least 1");
        // Tries come from the maximum, then an explicit count, then a block, each overriding the
        // one before. With max-tries 10 they are 10, adding tries 4 makes them 4, and blocked =
        // yes makes them 0; blocked = no changes nothing. An explicit count may exceed the
        // maximum.
        config->tries = config->maxTries;
        if (auto* v = get(p + "tries"))
            config->tries = number(p + "tries", *v, 15);
        if (auto* v = get(p + "blocked"); v && boolean(p + "blocked", *v))
            config->tries = 0;
    }
    if (auto* v = get("blocked-sw")) {
        card.blockedSw = statusWord("blocked-sw", *v);
        if (card.blockedSw != 0x63C0 && card.blockedSw != 0x6984)
            fail("blocked-sw", "63C0 or 6984");
    }
    if (auto* v = get("sw-6300"))
        card.answer6300 = boolean("sw-6300", *v);

    for (const FileInfo& file : kFiles) {
        const std::string key = "file." + toHex(Bytes{std::uint8_t(file.id >> 8), std::uint8_t(file.id)}).erase(2, 1);
        const std::string* value = get(key);
        // Keys, certificates and token information are missing unless set, so "absent" only has to
        // skip them. Password files are present by default and need the flag cleared.
        if (value != nullptr && *value == "absent") {
            if (file.kind == FileKind::Password)
                (file.part == Part::Signature ? card.signature : card.authentication).present = false;
            continue;
        }
        switch (file.kind) {
        case FileKind::Password:
            if (value != nullptr && *value != "present")
                fail(key, "a password file is present or absent");
            break;
        case FileKind::Key:
            if (value == nullptr)
                break;
            // Rethrown as ConfigError so that the message names the setting.
            try {
                card.keys[file.id] = RsaKey::load(path(*value));
            } catch (const std::runtime_error& error) {
                fail(key, error.what());
            }
            break;
        case FileKind::TokenInfo:
        case FileKind::Certificate:
            if (value != nullptr)
                card.dataFiles[file.id] = fileBytes(key, *value);
            break;
        }
    }

    // Runs after the file loop because it changes the loaded copy of file 0006 in place, not the
    // file on disk.
    for (const TokenField& field : kTokenFields) {
        const std::string key = "token." + std::string(field.name);
        const std::string* value = get(key);
        if (value == nullptr)
            continue;
        auto info = card.dataFiles.find(0x0006);
        if (info == card.dataFiles.end())
            fail(key, "the token information file is absent");
        patchField(info->second, field, key, *value);
    }

    for (const std::string& fault : faults_)
        card.faults.push_back(FaultRule::parse(fault));
    // An absent password file needs no password, so this can only be checked once the file loop
    // has cleared the flags.
    for (const PasswordConfig* config : {&card.signature, &card.authentication})
        if (config->present && config->secret.empty())
            throw ConfigError("a password file is present but its password is not set");
    if (card.atr.empty())
        throw ConfigError("atr: not set");
    return card;
}

LinkConfig Settings::link() const
{
    LinkConfig link;
    // The limit of 65535 makes the cast lossless. Without a setting the default from LinkConfig
    // stands.
    if (auto it = values_.find("port"); it != values_.end())
        link.port = static_cast<std::uint16_t>(number("port", it->second, 65535));
    // number() accepts 0, so it has to be refused separately.
    if (link.port == 0)
        fail("port", "must not be 0");
    if (auto it = values_.find("log"); it != values_.end())
        link.apduLog = it->second;
    if (auto it = values_.find("control"); it != values_.end())
        link.control = it->second;
    return link;
}

}  // namespace cardsim
