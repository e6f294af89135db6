/*
 * Keeps one owner per descriptor: a hand-over leaves -1 behind, which the destructor skips.
 */
#include "Descriptor.h"

#include <unistd.h>

#include <utility>

namespace platform {

Descriptor::~Descriptor()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept
{
    // Without this test, a move onto itself would close the descriptor and keep its number.
    if (this != &other) {
        if (descriptor_ >= 0)
            ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

int Descriptor::release()
{
    return std::exchange(descriptor_, -1);
}

int Descriptor::close()
{
    return ::close(std::exchange(descriptor_, -1));
}

}  // namespace platform
