// The card application as the module expects it: its identifier, its files and the layout of the
// token information file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cardsim {

// SELECT compares the length as well as the bytes, so the first five bytes alone do not select the
// application.
inline constexpr std::array<std::uint8_t, 10> kApplicationId = {0xD3, 0x92, 0xF0, 0x00, 0x26,
                                                                0x01, 0x00, 0x00, 0x00, 0x01};

// The kind decides which commands accept a file: reading takes TokenInfo and Certificate, VERIFY
// takes Password, and signing takes Key.
enum class FileKind { TokenInfo, Certificate, Password, Key };
// None has no password state. The lookups in VirtualCard treat whatever is not Signature as
// Authentication, so None must be ruled out before they are called.
enum class Part { None, Signature, Authentication };

struct FileInfo {
    std::uint16_t id;
    FileKind kind;
    Part part;  // whose password guards it (None: free to read)
};

// Identifiers must stay unique, because findFile stops at the first hit. Password and Key entries
// need a part other than None, since VERIFY and signing go straight from the part to its password
// state.
inline constexpr std::array<FileInfo, 9> kFiles = {{
    {0x0006, FileKind::TokenInfo, Part::None},
    {0x001B, FileKind::Password, Part::Signature},
    {0x0018, FileKind::Password, Part::Authentication},
    {0x0001, FileKind::Certificate, Part::Signature},
    {0x0002, FileKind::Certificate, Part::Signature},
    {0x000A, FileKind::Certificate, Part::Authentication},
    {0x000B, FileKind::Certificate, Part::Authentication},
    {0x001A, FileKind::Key, Part::Signature},
    {0x0017, FileKind::Key, Part::Authentication},
}};

// The result points into the static table, so it stays valid for the whole run and must not be
// freed.
const FileInfo* findFile(std::uint16_t id);

// Fields of the 160-byte token information file; numbers are big-endian.
enum class FieldType { Text, Number, Version };

struct TokenField {
    std::string_view name;
    std::size_t offset;
    std::size_t size;
    FieldType type;
};

// The end of the last field: utcTime starts at 144 and takes 16 bytes.
inline constexpr std::size_t kTokenInfoSize = 160;

// The fields lie end to end without gaps, each offset being the previous offset plus its size:
// flags at 96 takes 4 bytes, so the next field starts at 100. Resizing one field moves those after
// it.
inline constexpr std::array<TokenField, 18> kTokenFields = {{
    {"label", 0, 32, FieldType::Text},
    {"manufacturerID", 32, 32, FieldType::Text},
    {"model", 64, 16, FieldType::Text},
    {"serialNumber", 80, 16, FieldType::Text},
    {"flags", 96, 4, FieldType::Number},
    {"ulMaxSessionCount", 100, 4, FieldType::Number},
    {"ulSessionCount", 104, 4, FieldType::Number},
    {"ulMaxRwSessionCount", 108, 4, FieldType::Number},
    {"ulRwSessionCount", 112, 4, FieldType::Number},
    {"ulMaxPinLen", 116, 4, FieldType::Number},
    {"ulMinPinLen", 120, 4, FieldType::Number},
    {"ulTotalPublicMemory", 124, 4, FieldType::Number},
    {"ulFreePublicMemory", 128, 4, FieldType::Number},
    {"ulTotalPrivateMemory", 132, 4, FieldType::Number},
    {"ulFreePrivateMemory", 136, 4, FieldType::Number},
    {"hardwareVersion", 140, 2, FieldType::Version},
    {"firmwareVersion", 142, 2, FieldType::Version},
    {"utcTime", 144, 16, FieldType::Text},
}};

const TokenField* findTokenField(std::string_view name);

}  // namespace cardsim
