/*
 * Builds one trace line per call and appends it to the component's file of the day. The Info,
 * Warn, Err and Dbg wrappers fix the level, the function wrappers and VESKTraceFormatted first
 * format a text, and they all end in VESK_cmn_Trace. That function asks the reader for fresh
 * settings, filters by level, composes the file name and the line, and opens, writes and closes
 * the file. A step that fails drops the line silently, since callers get no result.
 */
#include "VESKTrace.h"

#include "PlatformTime.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace {

constexpr size_t kMaxText = 1023;      // path, file name and line, without the terminator
constexpr size_t kMaxFileSuffix = 31;  // prefix, date and ".log"
constexpr size_t kWrapperText = 128;   // buffer of the formatting wrappers

struct Component {
    const char* filePrefix;
    const char* label;
};

// Components are numbered from 1 and the table from 0, so component 2 is entry 1: files starting
// with TALVETOKEN, lines labelled PKCS11. The order of the table must follow the enum.
const Component* findComponent(uint64_t component)
{
    static const Component kComponents[] = {
        // clang-format off
        {"TALVECARD", "TALVECARD"},
        {"TALVETOKEN", "PKCS11"},
        {"TALVEBRIDGE", "TALVEBRIDGE"},
        {"TALVESERVICE", "TALVESERVICE"},
        {"TALVEPIN", "TALVEPIN"},
        // clang-format on
    };
    if (component < 1 || component > 5)
        return nullptr;
    return &kComponents[component - 1];
}

// Knows single levels only: a combined value such as 3 gives null, and VESK_cmn_Trace then writes
// no line.
const char* levelWord(uint8_t level)
{
    switch (level) {
    case VESK_TRACE_INF:
        return "INF";
    case VESK_TRACE_WRN:
        return "WRN";
    case VESK_TRACE_ERR:
        return "ERR";
    case VESK_TRACE_DBG:
        return "DBG";
    default:
        return nullptr;
    }
}

const char* baseName(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// Return codes read as the signed value of their low 32 bits (-2 reads "-2").
int lowSigned(uint64_t code)
{
    return static_cast<int32_t>(static_cast<uint32_t>(code));
}

}  // namespace

extern "C" {

void get_date(char* buffer)
{
    const plat::LocalTime t = plat::timeServices().localTimeNow();
    // The format yields 23 characters for a four-digit year, which with the terminator fills the
    // 24 bytes exactly.
    snprintf(buffer, 24, "%04d/%02d/%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute, t.second,
             t.millisecond);
}

void get_date_YYYYMMDD(char* buffer)
{
    const plat::LocalTime t = plat::timeServices().localTimeNow();
    snprintf(buffer, 9, "%04d%02d%02d", t.year, t.month, t.day);
}

void VESK_cmn_Trace(VESKTraceEnvReader reader, uint8_t level, uint64_t component, const char* srcPath, int32_t line,
                    const char* message)
{
    TraceEnv env;
    // The reader leaves env untouched when settings are incomplete; the zeros then read as an
    // empty path, which switches tracing off.
    memset(&env, 0, sizeof env);
    if (reader == nullptr)
        return;
    reader(&env);
    env.path[sizeof env.path - 1] = '\0';
    if (env.path[0] == '\0')
        return;
    // The line's bit must be set in the settings. With settings 5 (1 + 4) an ERR line passes, as 4
    // & 5 is 4, while a WRN line is dropped, as 2 & 5 is 0.
    if ((level & env.level) != level && env.level != 255)
        return;
    const Component* comp = findComponent(component);
    if (comp == nullptr)
        return;

    // The date of the file name is read before the time of the line.
    char date[16];
    get_date_YYYYMMDD(date);
    char suffix[kMaxFileSuffix + 1];
    // The longest prefix, TALVESERVICE, gives 12 + 8 + 4 = 24 characters, within the bound of 31.
    const int suffixLen = snprintf(suffix, sizeof suffix, "%s%s.log", comp->filePrefix, date);
    if (suffixLen < 0 || static_cast<size_t>(suffixLen) > kMaxFileSuffix)
        return;
    char fileName[kMaxText + 1];
    // No separator is put between path and prefix, so a path meant as a folder must end in a
    // slash; otherwise its last part becomes the start of the file name.
    const int nameLen = snprintf(fileName, sizeof fileName, "%s%s", env.path, suffix);
    if (nameLen < 0 || static_cast<size_t>(nameLen) > kMaxText)
        return;

    // Append mode puts each write at the current end of the file, also when several processes
    // trace into it. The file is created here, before the line's own arguments are checked.
    FILE* file = fopen(fileName, "a+");
    if (file == nullptr)
        return;
    const char* word = levelWord(level);
    if (word == nullptr || srcPath == nullptr || line <= 0 || message == nullptr) {
        fclose(file);
        return;
    }

    char time[24];
    get_date(time);
    char text[kMaxText + 1];
    int len = snprintf(text, sizeof text, "%s,%d,%lu,%s,%s(%d),%s,", time, static_cast<int>(getpid()),
                       static_cast<unsigned long>(pthread_self()), word, baseName(srcPath), line, comp->label);
    // len is the length the header would need, so a header that was cut shows up here. One byte
    // must remain for the carriage return.
    if (len < 0 || static_cast<size_t>(len) >= kMaxText) {
        fclose(file);
        return;
    }
    // The message is cut so that the line still ends with its carriage return within the bound.
    const size_t room = kMaxText - 1 - static_cast<size_t>(len);
    // With a header of 80 characters, room is 1023 - 1 - 80 = 942; a longer message loses its end.
    // strnlen reads no further than that.
    const size_t messageLen = strnlen(message, room);
    memcpy(text + len, message, messageLen);
    len += static_cast<int>(messageLen);
    text[len++] = '\r';

    // One write per line: lines written at the same moment never interleave.
    const ssize_t written = write(fileno(file), text, static_cast<size_t>(len));
    (void)written;
    fclose(file);
}

void VESK_cmn_TraceInfo(VESKTraceEnvReader reader, uint64_t component, const char* srcPath, int32_t line,
                        const char* message)
{
    VESK_cmn_Trace(reader, VESK_TRACE_INF, component, srcPath, line, message);
}

void VESK_cmn_TraceWarn(VESKTraceEnvReader reader, uint64_t component, const char* srcPath, int32_t line,
                        const char* message)
{
    VESK_cmn_Trace(reader, VESK_TRACE_WRN, component, srcPath, line, message);
}

void VESK_cmn_TraceErr(VESKTraceEnvReader reader, uint64_t component, const char* srcPath, int32_t line,
                       const char* message)
{
    VESK_cmn_Trace(reader, VESK_TRACE_ERR, component, srcPath, line, message);
}

void VESK_cmn_TraceDbg(VESKTraceEnvReader reader, uint64_t component, const char* srcPath, int32_t line,
                       const char* message)
{
    VESK_cmn_Trace(reader, VESK_TRACE_DBG, component, srcPath, line, message);
}

void VESK_cmn_TraceEnterFunction(VESKTraceEnvReader reader, uint64_t component, const char* srcPath, int32_t line,
                                 const char* name)
{
    char text[kWrapperText];
    // The fixed text takes 30 of the 127 usable characters, so a name is cut after 97.
    snprintf(text, sizeof text, "Enter Function; function name:%s", name);
    VESK_cmn_TraceInfo(reader, component, srcPath, line, text);
}

void VESK_cmn_TraceExitFunction(VESKTraceEnvReader reader, uint64_t component, const char* srcPath, int32_t line,
                                uint64_t returnCode, const char* name)
{
    char text[kWrapperText];
    // The code stands last, so a very long name pushes it out of the 128-byte buffer first.
    snprintf(text, sizeof text, "Exit Function; function name:%s;return code;%d", name, lowSigned(returnCode));
    VESK_cmn_TraceInfo(reader, component, srcPath, line, text);
}

void VESK_cmn_TraceSysCallError(VESKTraceEnvReader reader, uint64_t component, const char* srcPath, int32_t line,
                                uint64_t returnCode, const char* name)
{
    char text[kWrapperText];
    snprintf(text, sizeof text, "system call error; function name:%s;return code;%d", name, lowSigned(returnCode));
    VESK_cmn_TraceErr(reader, component, srcPath, line, text);
}

}  // extern "C"

void VESKTraceFormatted(VESKTraceEnvReader reader, uint8_t level, uint64_t component, const char* srcPath, int32_t line,
                        size_t bufferSize, const char* format, ...)
{
    char text[kMaxText + 1];
    // The caller's size can only shorten the text; it never reaches past the local buffer.
    if (bufferSize > sizeof text)
        bufferSize = sizeof text;
    va_list args;
    va_start(args, format);
    vsnprintf(text, bufferSize, format, args);
    va_end(args);
    VESK_cmn_Trace(reader, level, component, srcPath, line, text);
}
