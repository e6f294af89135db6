// A descriptor owned by the code that opened it.
#pragma once

namespace platform {

// Closes the descriptor it holds when it goes.
class Descriptor {
public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor();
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
