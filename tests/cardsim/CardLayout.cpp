/*
 * Looks up card files by identifier and token fields by exact name, scanning the constant tables
 * and returning null when nothing matches.
 */
#include "CardLayout.h"

namespace cardsim {

const FileInfo* findFile(std::uint16_t id)
{
    for (const FileInfo& file : kFiles)
        if (file.id == id)
            return &file;
    return nullptr;
}

const TokenField* findTokenField(std::string_view name)
{
    for (const TokenField& field : kTokenFields)
        if (field.name == name)
            return &field;
    return nullptr;
}

}  // namespace cardsim
