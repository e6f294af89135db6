/*
 * Loads the module under test and gives the tests its function list and its exported names. The
 * constructor fetches the list that later calls go through; if that fails it records a test
 * failure, and the list may stay null. The calls outside the list look up their symbol in the same
 * library handle each time. The free functions read a trace folder back, as parsed messages or as
 * raw bytes.
 */
#include "P11Module.h"

#include "TraceSettingsFile.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <unordered_set>

P11Module::P11Module()
{
    // RTLD_LOCAL keeps the module's names out of the global scope, so they are reached through
    // this handle.
    library_ = dlopen(SOLVANE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) {
        ADD_FAILURE() << "dlopen: " << dlerror();
        return;
    }
    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(library_, "C_GetFunctionList"));
    if (getFunctionList == nullptr || getFunctionList(&list_) != CKR_OK || list_ == nullptr)
        ADD_FAILURE() << "C_GetFunctionList";
}

P11Module::~P11Module()
{
    if (library_ != nullptr)
        dlclose(library_);
}

void* P11Module::symbol(const char* name) const
{
    return library_ == nullptr ? nullptr : dlsym(library_, name);
}

int64_t P11Module::getRemain(CK_SESSION_HANDLE session, CK_ULONG userType) const
{
    using GetRemain = int64_t (*)(CK_ULONG, CK_ULONG);
    auto getRemain = reinterpret_cast<GetRemain>(symbol("VESKGetRemain"));
    if (getRemain == nullptr) {
        ADD_FAILURE() << "VESKGetRemain is not exported";
        // Outside the values the tests expect (-2, -1 and the numbers of tries), so it cannot pass
        // for an answer.
        return -100;
    }
    return getRemain(session, userType);
}

size_t P11Module::registeredBlocks() const
{
    // The export is a pointer variable, so dlsym yields a pointer to a pointer. The cast needs the
    // same standard library layout on both sides.
    auto* storages = static_cast<std::unordered_set<const void*>**>(symbol("gStorages"));
    if (storages == nullptr || *storages == nullptr) {
        ADD_FAILURE() << "no handle registry";
        return 0;
    }
    return (*storages)->size();
}

std::vector<std::string> tokenTraceMessages(const std::string& folder)
{
    std::vector<std::string> messages;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("TALVETOKEN", 0) == 0)
            names.push_back(name);
    }
    // The directory iterator gives no fixed order, and the messages must come out in the order of
    // the file names.
    std::sort(names.begin(), names.end());  // a run across midnight writes two daily files
    for (const std::string& name : names)
        for (std::string& message : ownTraceMessages(folder + "/" + name))
            messages.push_back(std::move(message));
    return messages;
}

std::string allTraceBytes(const std::string& folder)
{
    std::string bytes;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        bytes += readFile(entry.path().string());
    return bytes;
}
