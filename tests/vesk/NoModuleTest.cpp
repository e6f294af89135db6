// The bridge in a program that is not linked to the card module. Built twice: once where the
// loader finds no module at all, once where it finds a library of that name without
// C_GetFunctionList. Either way every operation answers 6 and logs only the load failure.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "QorAppVESKCardReaderWrapper.h"
#include "RecordingLog.h"

namespace {

TEST(BridgeWithoutModule, TheLoaderSeesWhatThisProgramIsBuiltFor)
{
    void* module = dlopen("Solvane.so", RTLD_LAZY);
#ifdef VESK_MODULE_WITHOUT_ENTRY
    ASSERT_NE(module, nullptr) << "the library without the entry point is not found";
    EXPECT_EQ(dlsym(module, "C_GetFunctionList"), nullptr);
    dlclose(module);
#else
    EXPECT_EQ(module, nullptr) << "a module was found";
    if (module)
        dlclose(module);
#endif
}

TEST(BridgeWithoutModule, EveryOperationAnswersSixAndLogsOnlyTheLoadFailure)
{
    RecordingLog log;
    const std::string pin = "SIGN2345";

    const CardResult one = QorAppVESKCardReaderWrapper::signForString("text", pin);
    EXPECT_EQ(one.code, 6u);
    EXPECT_TRUE(one.value.isNull());

    const CardResult many = QorAppVESKCardReaderWrapper::signForArray({"a", "b"}, pin);
    EXPECT_EQ(many.code, 6u);
    EXPECT_TRUE(many.value.isNull());

    EXPECT_EQ(QorAppVESKCardReaderWrapper::verifyForData("text", shell::Bytes(256, 1), pin), 6u);
    EXPECT_EQ(QorAppVESKCardReaderWrapper::verifyForArray({"a"}, {shell::Bytes(256, 1)}, pin), 6u);

    const CardResult certificate = QorAppVESKCardReaderWrapper::getUserCertificate(pin);
    EXPECT_EQ(certificate.code, 6u);
    EXPECT_TRUE(certificate.value.isNull());

    EXPECT_EQ(log.lines(), std::vector<std::string>(5, "dlopen: Solvane load failed"));
}

}  // namespace
