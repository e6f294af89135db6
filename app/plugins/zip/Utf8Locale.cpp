#include "Utf8Locale.h"

namespace ziparchive {

Utf8Locale::Utf8Locale()
{
    // C.UTF-8 is built into the C library; nothing needs to be generated for it.
    utf8_ = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8_)
        previous_ = uselocale(utf8_);
}

Utf8Locale::~Utf8Locale()
{
    if (!utf8_)
        return;
    uselocale(previous_);
    freelocale(utf8_);
}

}  // namespace ziparchive
