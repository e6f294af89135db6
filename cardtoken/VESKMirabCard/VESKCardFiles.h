// The card's signature application as the command layer speaks to it: its identifier, its
// elementary files, the token label, and the part numbers and certificate types of the card API.
#pragma once

#include <cstddef>
#include <cstdint>

// Selected by name (SELECT 00 A4 04 0C).
inline constexpr uint8_t kVESKApplicationId[10] = {0xD3, 0x92, 0xF0, 0x00, 0x26, 0x01, 0x00, 0x00, 0x00, 0x01};

// Elementary files under the application, selected by their 2-byte identifier.
inline constexpr uint8_t kVESKFileTokenInfo[2] = {0x00, 0x06};
inline constexpr uint8_t kVESKFileSignPassword[2] = {0x00, 0x1B};
inline constexpr uint8_t kVESKFileAuthPin[2] = {0x00, 0x18};
inline constexpr uint8_t kVESKFileSignUserCert[2] = {0x00, 0x01};
inline constexpr uint8_t kVESKFileSignCaCert[2] = {0x00, 0x02};
inline constexpr uint8_t kVESKFileAuthUserCert[2] = {0x00, 0x0A};
inline constexpr uint8_t kVESKFileAuthCaCert[2] = {0x00, 0x0B};
inline constexpr uint8_t kVESKFileSignKey[2] = {0x00, 0x1A};
inline constexpr uint8_t kVESKFileAuthKey[2] = {0x00, 0x17};

// The first 32 bytes of the token information file of the active application.
inline constexpr size_t kVESKTokenLabelSize = 32;
inline constexpr char kVESKTokenLabel[kVESKTokenLabelSize + 1] = "ZIVUVURIRUREVU2                 ";

// The whole token information file.
inline constexpr size_t kVESKTokenInfoFileSize = 160;

// Part numbers: the signature part and the authentication part.
inline constexpr uint32_t VESK_PART_SIGNATURE = 1;
inline constexpr uint32_t VESK_PART_AUTHENTICATION = 2;

// Certificate types.
inline constexpr uint32_t VESK_CERT_USER = 1;
inline constexpr uint32_t VESK_CERT_CA = 2;
