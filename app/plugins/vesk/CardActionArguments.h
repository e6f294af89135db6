// Reading a card action's arguments by index. A missing argument or one of another kind raises the
// shell's platform exception; the action answers ERROR for it without touching the card.
#pragma once

#include <string>
#include <vector>

#include "InvokedCommand.h"

namespace vesk {

const std::string& textArgument(const shell::InvokedCommand& command, size_t index);

// A list whose every element is a text (a null element counts as another kind).
std::vector<std::string> textListArgument(const shell::InvokedCommand& command, size_t index);

}  // namespace vesk
