/*
 * Checks presence first, then kind, and throws with a message that names the argument by index and
 * purpose. The public readers add their own rules on top: a path must have content, and options
 * may be left out.
 */
#include "PdfArguments.h"

#include "PlatformException.h"

namespace pdf {
namespace {

// The index in the message counts from 0, as in the command's argument list.
const shell::Value& argument(const shell::InvokedCommand& command, size_t index, shell::Value::Kind kind,
                             const char* what)
{
    const std::string name = "argument " + std::to_string(index) + " (" + what + ")";
    if (index >= command.arguments().size())
        throw shell::PlatformException(shell::kRangeException, name + " is missing");
    const shell::Value& value = command.arguments()[index];
    if (value.kind() != kind)
        throw shell::PlatformException(shell::kInvalidArgumentException, name + " is "
                                                                             + shell::Value::kindName(value.kind())
                                                                             + ", not " + shell::Value::kindName(kind));
    return value;
}

}  // namespace

const std::string& htmlArgument(const shell::InvokedCommand& command, size_t index)
{
    return argument(command, index, shell::Value::Kind::Text, "HTML").text();
}

const std::string& pathArgument(const shell::InvokedCommand& command, size_t index)
{
    const std::string& path = argument(command, index, shell::Value::Kind::Text, "target PDF path").text();
    if (path.empty())
        throw shell::PlatformException(shell::kInvalidArgumentException,
                                       "argument " + std::to_string(index) + " (target PDF path) is empty");
    return path;
}

shell::Dictionary optionsArgument(const shell::InvokedCommand& command, size_t index)
{
    // Tested before argument() is called, which would throw for both cases. A present value of
    // another kind still throws there.
    if (index >= command.arguments().size() || command.arguments()[index].isNull())
        return {};
    return argument(command, index, shell::Value::Kind::Dictionary, "options").dictionary();
}

// Never throws: a number or an unknown text under the key counts as portrait. An empty result
// differs from portrait, because the caller then leaves the settings' orientation alone.
std::optional<GtkPageOrientation> orientationOption(const shell::Dictionary& options)
{
    const auto found = options.find("orientation");
    if (found == options.end() || found->second.isNull())
        return std::nullopt;
    const shell::Value& value = found->second;
    // The kind is tested first, so text() is read only from a text.
    const bool landscape = value.kind() == shell::Value::Kind::Text && value.text() == "landscape";
    return landscape ? GTK_PAGE_ORIENTATION_LANDSCAPE : GTK_PAGE_ORIENTATION_PORTRAIT;
}

}  // namespace pdf
