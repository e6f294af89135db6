// Puts a UTF-8 character type locale on the calling thread for the object's lifetime. The archive
// library converts entry names by the thread's locale: under the C locale non-ASCII names would lose
// their UTF-8 flag when written and fail to read. Per thread, so actions running at once and the
// rest of the process keep their own locale.
#pragma once

#include <locale.h>

namespace ziparchive {

class Utf8Locale {
public:
    Utf8Locale();
    ~Utf8Locale();
    Utf8Locale(const Utf8Locale&) = delete;
    Utf8Locale& operator=(const Utf8Locale&) = delete;

private:
    locale_t utf8_ = nullptr;
    locale_t previous_ = nullptr;
};

}  // namespace ziparchive
