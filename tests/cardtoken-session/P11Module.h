// Solvane.so as an application binds it: opened by file name, reached through C_GetFunctionList
// and its function list; the extensions outside the list are bound by name.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <string>
#include <vector>

class P11Module {
public:
    P11Module();   // opens the module; a failure is an assertion failure of the test
    ~P11Module();  // closes it again (the module stays loaded: it is linked nodelete)
    P11Module(const P11Module&) = delete;
    P11Module& operator=(const P11Module&) = delete;

    CK_FUNCTION_LIST_PTR operator->() const { return list_; }
    CK_FUNCTION_LIST_PTR list() const { return list_; }

    // An exported name that the function list does not hold, or null.
    void* symbol(const char* name) const;
    int64_t getRemain(CK_SESSION_HANDLE session, CK_ULONG userType) const;
    // The number of blocks in the module's handle registry (its exported set), where the card
    // library's handle and the buffers it hands out live: leaks there escape the leak sanitizer.
    size_t registeredBlocks() const;

private:
    void* library_ = nullptr;
    CK_FUNCTION_LIST_PTR list_ = nullptr;
};

// The PKCS#11 layer's trace messages of this process in the folder ("LVL message"), over all daily
// files there, in order.
std::vector<std::string> tokenTraceMessages(const std::string& folder);
// Every byte of every file in the folder, for searching.
std::string allTraceBytes(const std::string& folder);
