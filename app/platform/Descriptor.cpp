#include "Descriptor.h"

#include <unistd.h>

#include <utility>

namespace platform {

Descriptor::~Descriptor()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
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
