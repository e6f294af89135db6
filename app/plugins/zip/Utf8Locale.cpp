/*
 * Switches the thread's locale and, on destruction, switches back before freeing it, as a locale
 * in use must not be freed.
 */
#include "Utf8Locale.h"

namespace ziparchive {

ThreadLocale::ThreadLocale(const char* name)
{
    locale_ = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
    if (locale_)
        previous_ = uselocale(locale_);
}

ThreadLocale::~ThreadLocale()
{
    if (!locale_)
        return;
    uselocale(previous_);
    freelocale(locale_);
}

}  // namespace ziparchive
