#include "LinkText.h"

#include <unistd.h>

namespace platform {

bool readLinkAt(int folder, const std::string& name, std::string& target)
{
    std::string text(256, '\0');
    for (;;) {
        const ssize_t length = readlinkat(folder, name.c_str(), text.data(), text.size());
        if (length < 0)
            return false;
        // A text that fills the buffer may have been cut: read again with more room.
        if (static_cast<size_t>(length) < text.size()) {
            text.resize(static_cast<size_t>(length));
            target = std::move(text);
            return true;
        }
        text.resize(text.size() * 2);
    }
}

}  // namespace platform
