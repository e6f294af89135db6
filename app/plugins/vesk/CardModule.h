// The card token module, opened by its bare file name for one card operation and closed after it.
// The module keeps one process-wide context without locks, so card operations must never overlap:
// an open module holds the process-wide card lock until it is closed.
#pragma once

#include <p11-kit/pkcs11.h>

#include <mutex>

class CardModule {
public:
    enum class Binding { Now, Lazy };

    static constexpr const char* kFileName = "Solvane.so";

    // Waits for the card lock, then opens the module. The loader does the search: the module
    // linked at launch is found already loaded.
    explicit CardModule(Binding binding);
    ~CardModule();  // closes the module, then releases the lock
    CardModule(const CardModule&) = delete;
    CardModule& operator=(const CardModule&) = delete;

    bool isOpen() const { return handle_ != nullptr; }
    // The module's C_GetFunctionList; null when the module lacks it.
    CK_C_GetFunctionList getFunctionList() const;

private:
    std::unique_lock<std::mutex> lock_;
    void* handle_ = nullptr;
};
