// The benchmark's own side: generates the trees, and runs one copy of the file actions.
//   copy_bench deep <folder> <depth>       a chain of <depth> folders with a file at the bottom
//   copy_bench wide <folder> <files>       files of 16 KiB in folders of 100
//   copy_bench copy|replace <source> <target>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "FileCopying.h"
#include "OpenFileLimit.h"

namespace {

namespace fs = std::filesystem;

// Made relative to the folder above, as paths this long cannot be opened whole.
bool deep(const char* top, int depth)
{
    if (mkdir(top, 0755) != 0)
        return false;
    int folder = open(top, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; folder >= 0 && level < depth; ++level) {
        const int below =
            mkdirat(folder, "d", 0755) == 0 ? openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        close(folder);
        folder = below;
    }
    if (folder < 0)
        return false;
    const int file = openat(folder, "bottom.txt", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const bool written = file >= 0 && write(file, "bottom\n", 7) == 7;
    close(file);
    close(folder);
    return written;
}

bool wide(const fs::path& top, int files)
{
    const std::string block(16 * 1024, 'w');
    for (int i = 0; i < files; ++i) {
        const fs::path folder = top / ("f" + std::to_string(i / 100));
        fs::create_directories(folder);
        FILE* out = std::fopen((folder / ("file-" + std::to_string(i))).c_str(), "wb");
        if (!out || std::fwrite(block.data(), 1, block.size(), out) != block.size() || std::fclose(out) != 0)
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // As the application's start does.
    platform::raiseOpenFileLimit();
    if (argc == 4 && std::strcmp(argv[1], "deep") == 0)
        return deep(argv[2], std::atoi(argv[3])) ? 0 : 1;
    if (argc == 4 && std::strcmp(argv[1], "wide") == 0)
        return wide(argv[2], std::atoi(argv[3])) ? 0 : 1;
    if (argc == 4 && (std::strcmp(argv[1], "copy") == 0 || std::strcmp(argv[1], "replace") == 0)) {
        try {
            file::copyItem(argv[2], argv[3],
                           argv[1][0] == 'c' ? file::ExistingTarget::Keep : file::ExistingTarget::Replace);
            return 0;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
    }
    std::fprintf(stderr, "usage: copy_bench deep|wide <folder> <count> | copy|replace <source> <target>\n");
    return 2;
}
