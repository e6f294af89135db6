// Reading the PDF actions' arguments. An argument that cannot be used raises the shell's platform
// exception, whose reason the action answers with ERROR.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "InvokedCommand.h"

namespace pdf {

// The HTML text; an empty text is valid.
const std::string& htmlArgument(const shell::InvokedCommand& command, size_t index);

// The target PDF path: a text that is not empty.
const std::string& pathArgument(const shell::InvokedCommand& command, size_t index);

// The options: a dictionary; a missing or null argument is taken as no options.
shell::Dictionary optionsArgument(const shell::InvokedCommand& command, size_t index);

// The orientation the options ask for: landscape for the text "landscape" exactly, portrait for any
// other value; none when the key is absent or null (the shared settings' orientation then holds).
std::optional<GtkPageOrientation> orientationOption(const shell::Dictionary& options);

}  // namespace pdf
