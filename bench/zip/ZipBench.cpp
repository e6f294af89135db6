// The benchmark's own side: generates the tree, and runs one toZip or unZip action of QorAppZip to
// its answer (the task run on another thread, as the background queue would run it).
//   zip_bench generate <folder>
//   zip_bench toZip <archive> <folder> [password]
//   zip_bench unZip <archive> <destination> [password]
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "CommandDelegate.h"
#include "FileUrl.h"
#include "MemoryAllocator.h"
#include "OpenFileLimit.h"
#include "QorAppZip.h"
#include "SystemLog.h"

namespace {

namespace fs = std::filesystem;

class InlineDelegate final : public shell::CommandDelegate {
public:
    shell::Plugin* getCommandInstance(const std::string&) override { return nullptr; }
    std::optional<std::string> pathForResource(const std::string&) override { return std::nullopt; }
    void sendPluginResult(const shell::PluginResult& result, const std::string&) override { status = result.status(); }
    // On a thread of its own, as the application's background queue runs it (its own malloc arena).
    void runInBackground(std::function<void()> task) override { std::thread(std::move(task)).join(); }
    uint32_t status = 0;
};

class QuietLog final : public platform::SystemLog {
public:
    void write(std::string_view line) override
    {
        if (line.rfind("Error", 0) == 0)
            std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    }
};

// Text that deflates about as well as source code and documents do.
std::string textLike(std::mt19937& random, size_t size)
{
    static const char* const kWords[] = {"archive", "folder", "entry", "the",    "of",    "password",
                                         "data",    "name",   "value", "return", "const", "std::string",
                                         "{",       "}",      "\n",    "0x3f",   "if"};
    std::string text;
    while (text.size() < size) {
        text += kWords[random() % (sizeof kWords / sizeof *kWords)];
        text += random() % 7 == 0 ? std::to_string(random()) : " ";
    }
    text.resize(size);
    return text;
}

void write(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// 4000 small files (0.5 to 16 KB of text) in 40 folders, three large files: 40 MB of text, 40 MB
// of incompressible bytes, 20 MB mixed.
void generate(const fs::path& root)
{
    std::mt19937 random(1708);
    for (int i = 0; i < 4000; ++i)
        write(root / ("folder" + std::to_string(i % 40)) / ("file" + std::to_string(i) + ".txt"),
              textLike(random, 512 + random() % (16 * 1024)));
    write(root / "large" / "text.log", textLike(random, 40 << 20));
    std::string noise(40 << 20, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    write(root / "large" / "noise.bin", noise);
    write(root / "large" / "mixed.dat", textLike(random, 10 << 20) + noise.substr(0, 10 << 20));
}

int runAction(const char* action, const fs::path& archive, const fs::path& folder, const char* password)
{
    QuietLog log;
    platform::SystemLog::setShared(&log);
    InlineDelegate delegate;
    QorAppZip plugin;
    plugin.setCommandDelegate(&delegate);
    const std::string pw = password ? password : "";
    const std::string archiveBase = filesystem::fileUrlForPath(archive.parent_path());
    const std::string folderBase = filesystem::fileUrlForPath(folder.parent_path());
    const std::string archiveName = archive.filename();
    const std::string folderName = folder.filename();
    if (std::strcmp(action, "toZip") == 0)
        plugin.toZip(shell::InvokedCommand("1", "QorAppZip", "toZip",
                                           {folderBase, folderName, archiveBase, ".", archiveName, pw}));
    else
        plugin.unZip(shell::InvokedCommand("1", "QorAppZip", "unZip",
                                           {archiveBase, ".", archiveName, pw, folderBase, folderName}));
    platform::SystemLog::setShared(nullptr);
    return delegate.status == shell::CommandStatusOK ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    // As the application's start does, before anything allocates much.
    platform::configureMemoryAllocator();
    platform::raiseOpenFileLimit();
    if (argc == 3 && std::strcmp(argv[1], "generate") == 0) {
        generate(argv[2]);
        return 0;
    }
    if (argc >= 4 && (std::strcmp(argv[1], "toZip") == 0 || std::strcmp(argv[1], "unZip") == 0))
        return runAction(argv[1], fs::absolute(argv[2]), fs::absolute(argv[3]), argc > 4 ? argv[4] : nullptr);
    std::fprintf(stderr, "usage: zip_bench generate <folder> | toZip|unZip <archive> <folder> [password]\n");
    return 2;
}
