/*
 * Loads the card token module while holding the process-wide lock and looks up its entry point; a
 * failed load leaves a null handle, which every later step checks.
 */
#include "CardModule.h"

#include <dlfcn.h>

namespace {

std::mutex& cardLock()
{
    static std::mutex lock;
    return lock;
}

}  // namespace

CardModule::CardModule(Binding binding) : lock_(cardLock())
{
    handle_ = dlopen(kFileName, binding == Binding::Now ? RTLD_NOW : RTLD_LAZY);
}

CardModule::~CardModule()
{
    if (handle_ != nullptr)
        dlclose(handle_);
}

CK_C_GetFunctionList CardModule::getFunctionList() const
{
    if (handle_ == nullptr)
        return nullptr;
    return reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle_, "C_GetFunctionList"));
}
