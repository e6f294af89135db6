// Puts a character type locale on the calling thread for the object's lifetime. The archive library
// converts entry names by the thread's locale: under the C locale non-ASCII names would lose their
// UTF-8 flag when written and fail to read. Per thread, so actions running at once and the rest of
// the process keep their own locale.
#pragma once

#include <locale.h>

namespace ziparchive {

class ThreadLocale {
public:
    // name: a locale built into the C library ("C", "C.UTF-8"); when it cannot be made, the thread
    // keeps its own.
    explicit ThreadLocale(const char* name);
    ~ThreadLocale();
    ThreadLocale(const ThreadLocale&) = delete;
    ThreadLocale& operator=(const ThreadLocale&) = delete;

private:
    locale_t locale_ = nullptr;
    locale_t previous_ = nullptr;
};

class Utf8Locale : public ThreadLocale {
public:
    // C.UTF-8 is built into the C library; nothing needs to be generated for it.
    Utf8Locale() : ThreadLocale("C.UTF-8") {}
};

}  // namespace ziparchive
