// A descriptor owned by the code that opened it.
#pragma once

#include <utility>

namespace platform {

// Closes the descriptor it holds when it goes.
class Descriptor {
public:
    explicit Descriptor(int descriptor = -1) : descriptor_(descriptor) {}
    ~Descriptor();
    Descriptor(Descriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return descriptor_; }
    bool valid() const { return descriptor_ >= 0; }
    // Gives the descriptor up to the caller, who closes it.
    int release();
    // Closes it now, so that a late write error shows: close's answer.
    int close();

private:
    int descriptor_;
};

}  // namespace platform
