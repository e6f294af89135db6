/*
 * Builds the inputs of the ZIP tests and reads back what came out: temporary folders, file trees,
 * archives and the output of shell commands. Two trees are compared through their snapshots, maps
 * from a relative name to a short description of the item. Archives are made in two ways:
 * libarchive writes ordinary ones to disk, with a later patch for unusual file types, while a
 * second builder joins the header bytes in memory, so that headers can contradict each other or
 * use zip64 fields.
 */
#include "ZipTestSupport.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

#include "CentralDirectory.h"

namespace ziptest {

TempFolder::TempFolder()
{
    // An unset and an empty TMPDIR both fall back to /tmp. mkdtemp overwrites the six X's in
    // place, so the string must be writable and holds the real name afterwards.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zip-test.XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    // Links in the temporary path are resolved once here, so that a path canonicalized later still
    // begins with this one.
    path_ = fs::canonical(pattern);
}

TempFolder::~TempFolder()
{
    // The file-system calls below report into this instead of throwing, since an exception leaving
    // a destructor would end the test program.
    std::error_code ignored;
    // Folders without write access (permission tests) are opened up first.
    for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

void writeFile(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void saveByRename(const fs::path& path, const std::string& content, fs::perms mode)
{
    // The new file, ".a.txt.new" for "a.txt", lies beside the target and so on the same file
    // system, where rename replaces the target in one step. The name then belongs to a different
    // file instead of the old one rewritten, and it already has its mode.
    const fs::path written = path.parent_path() / ("." + path.filename().string() + ".new");
    writeFile(written, content);
    fs::permissions(written, mode);
    fs::rename(written, path);
}

namespace {

// Large contents as their size and hash, so that a failure stays readable.
std::string shown(const std::string& content)
{
    if (content.size() <= 100)
        return content;
    return "<" + std::to_string(content.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(content))
           + ">";
}

}  // namespace

// Links are recorded by their target and not followed: the iterator does not enter linked folders
// by default, and lstat looks at the link itself. Modes are added on request for files and folders
// only, so an executable script with 0750 starts with "file 750:".
Tree snapshot(const fs::path& root, bool withModes)
{
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // Lexically: fs::relative would resolve links.
        const std::string name = it->path().lexically_relative(root).string();
        struct stat st {};
        lstat(it->path().c_str(), &st);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
        const std::string bits = withModes ? std::string(" ") + mode : "";
        if (S_ISLNK(st.st_mode))
            tree[name] = "link:" + fs::read_symlink(it->path()).string();
        else if (S_ISDIR(st.st_mode))
            tree[name] = "folder" + bits;
        else if (S_ISREG(st.st_mode))
            tree[name] = "file" + bits + ":" + shown(readFile(it->path()));
        else
            tree[name] = "other";
    }
    return tree;
}

// Removals come first, so a name in both arguments ends with its new item. Erasing a folder leaves
// the names below it, which must be listed too.
Tree changed(Tree tree, const std::vector<std::string>& gone, const Tree& items)
{
    for (const std::string& name : gone)
        tree.erase(name);
    for (const auto& [name, item] : items)
        tree[name] = item;
    return tree;
}

void makeSampleTree(const fs::path& root, bool withLink)
{
    writeFile(root / "plain.txt", "plain text\n");
    writeFile(root / "with space.txt", "a name with spaces\n");
    writeFile(root / "Grüße ñ 日本.txt", "non-ASCII name\n");
    writeFile(root / ".hidden", "hidden file\n");
    writeFile(root / "empty.txt", "");
    writeFile(root / "a/b/c/deep.txt", std::string(5000, 'x') + "\n");
    writeFile(root / "Ordner ä/inner.txt", "in a non-ASCII folder\n");
    fs::create_directories(root / "empty folder");
    // Incompressible, larger than one read block.
    std::mt19937 random(17);
    // The generator's seed is fixed, so these 716800 bytes and their hash are the same for every
    // tree made.
    std::string noise(700 * 1024, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    writeFile(root / "noise.bin", noise);
    // An archive inside stays a file.
    writeFile(root / "inner.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    writeFile(root / "script.sh", "#!/bin/sh\necho run\n");
    fs::permissions(root / "script.sh", fs::perms(0750));
    fs::permissions(root / "plain.txt", fs::perms(0600));
    if (withLink)
        fs::create_symlink("a/b/c/deep.txt", root / "link to deep");
}

Entry file(std::string name, std::string content)
{
    return {std::move(name), std::move(content), "", S_IFREG | 0644};
}

Entry link(std::string name, std::string target)
{
    return {std::move(name), "", std::move(target), S_IFLNK | 0777};
}

Entry folder(std::string name, mode_t mode)
{
    return {std::move(name), "", "", S_IFDIR | mode};
}

// The caller passes the type bits too, such as S_IFIFO | 0644; nothing is added here as it is for
// folders.
Entry special(std::string name, mode_t mode)
{
    return {std::move(name), "", "", mode};
}

namespace {

// Starts at the most significant byte, the last one: 34 12 becomes 0x12, then 0x1234. The cast to
// uint8_t keeps bytes above 0x7f from being sign-extended over the rest.
uint32_t little(const std::string& bytes, size_t at, int size)
{
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

void setModeInCentralDirectory(const fs::path& path, const std::string& name, mode_t mode)
{
    std::string bytes = readFile(path);
    for (size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
        // A central header has 46 fixed bytes, with the name length at offset 28 and the name
        // right behind them. Comparing over the stored length makes "a" differ from "ab".
        const size_t nameLength = little(bytes, at + 28, 2);
        if (bytes.compare(at + 46, nameLength, name) != 0)
            continue;
        bytes[at + 5] = 3;  // made on Unix: the mode is the external attributes' upper half
        // Little-endian again: S_IFIFO | 0644 is 0x11a4, shifted to 0x11a40000 and stored as 00 00
        // a4 11.
        for (int i = 0; i < 4; ++i)
            bytes[at + 38 + static_cast<size_t>(i)] = static_cast<char>(static_cast<uint32_t>(mode) << 16 >> (8 * i));
        // Bytes were only replaced, so the offsets in the archive still hold. Just the first entry
        // of that name is changed.
        writeFile(path, bytes);
        return;
    }
    throw std::runtime_error(name + " not in the central directory");
}

}  // namespace

void writeArchive(const fs::path& path, const std::vector<Entry>& entries)
{
    std::unique_ptr<archive, int (*)(archive*)> out(archive_write_new(), archive_write_free);
    archive_write_set_format_zip(out.get());
    if (archive_write_open_filename(out.get(), path.c_str()) != ARCHIVE_OK)
        throw std::runtime_error("cannot write " + path.string());
    for (const Entry& e : entries) {
        std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.name.c_str());
        // Other types go to libarchive as regular files with 0644 and get their real mode in the
        // finished archive.
        const bool written = S_ISREG(e.mode) || S_ISDIR(e.mode) || S_ISLNK(e.mode);
        archive_entry_set_mode(entry.get(), written ? e.mode : S_IFREG | 0644);
        if (S_ISLNK(e.mode))
            archive_entry_set_symlink(entry.get(), e.link.c_str());
        else if (!S_ISDIR(e.mode))
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
        if (archive_write_header(out.get(), entry.get()) != ARCHIVE_OK)
            throw std::runtime_error("cannot write the entry " + e.name);
        archive_write_data(out.get(), e.content.data(), e.content.size());
    }
    // Closing writes the central directory, so it must come before the patching below, which reads
    // the file again.
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        throw std::runtime_error("cannot write " + path.string());
    for (const Entry& e : entries)
        if (!S_ISREG(e.mode) && !S_ISDIR(e.mode) && !S_ISLNK(e.mode))
            setModeInCentralDirectory(path, e.name, e.mode);
}

// Keeps the lowest size bytes and drops higher ones: 20 in two bytes is 14 00.
std::string littleEndian(uint64_t value, int size)
{
    std::string bytes;
    for (int i = 0; i < size; ++i)
        bytes += static_cast<char>(value >> (8 * i) & 0xff);
    return bytes;
}

std::string extraField(uint16_t id, const std::string& data)
{
    return littleEndian(id, 2) + littleEndian(data.size(), 2) + data;
}

std::string rawArchive(const RawArchive& archive)
{
    const auto le = littleEndian;
    std::string local, central;
    for (const RawEntry& entry : archive.entries) {
        // Taken before the entry is appended, and without the bytes in archive.before: with 10 of
        // those, the first entry still records 0 but lies at byte 10.
        const uint64_t place = local.size();
        // Method 0 means stored, so the compressed and the uncompressed size are equal.
        const std::string common = le(entry.flags, 2) + le(0, 2) + le(0, 4) + le(ziparchive::crc32Of(entry.data), 4)
                                   + le(entry.data.size(), 4) + le(entry.data.size(), 4);
        // The local header always carries entry.name, while the central one may carry another
        // name. It has 30 fixed bytes: a 5-byte name and 3 bytes of data put the next entry at 38.
        local += "PK\3\4" + le(20, 2) + common + le(entry.name.size(), 2) + le(0, 2) + entry.name + entry.data;
        const std::string name = entry.centralName.value_or(entry.name);
        std::string sizes = le(entry.data.size(), 4) + le(entry.data.size(), 4);
        std::string placeField = le(place, 4);
        std::string extra = entry.centralExtra;
        if (archive.zip64) {
            // All ones in a 32-bit field send the reader to the extra field with id 1, which holds
            // both sizes and the offset in this order. The local header keeps its plain sizes.
            sizes = le(0xffffffff, 4) + le(0xffffffff, 4);
            placeField = le(0xffffffff, 4);
            extra = extraField(1, le(entry.data.size(), 8) + le(entry.data.size(), 8) + le(place, 8)) + extra;
        }
        // The upper byte names the system, the lower the version: 3 gives 14 03.
        central += "PK\1\2" + le(static_cast<uint64_t>(entry.madeOn) << 8 | 20, 2) + le(20, 2) + le(entry.flags, 2)
                   + le(0, 2) + le(0, 4) + le(ziparchive::crc32Of(entry.data), 4) + sizes + le(name.size(), 2)
                   + le(extra.size(), 2) + le(0, 2) + le(0, 2) + le(0, 2) + le(entry.attributes, 4) + placeField + name
                   + extra;
    }
    const uint64_t count = archive.entries.size();
    std::string end;
    if (archive.zip64) {
        const uint64_t recordAt = local.size() + central.size();
        // 44 counts the bytes after the size field itself. The locator that follows points back to
        // this record, again without archive.before.
        end += "PK\6\6" + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) + le(count, 8) + le(count, 8)
               + le(central.size(), 8) + le(local.size(), 8);
        end += "PK\6\7" + le(0, 4) + le(recordAt, 8) + le(1, 4);
        end += "PK\5\6" + le(0, 2) + le(0, 2) + le(0xffff, 2) + le(0xffff, 2) + le(0xffffffff, 4) + le(0xffffffff, 4);
    } else {
        end +=
            "PK\5\6" + le(0, 2) + le(0, 2) + le(count, 2) + le(count, 2) + le(central.size(), 4) + le(local.size(), 4);
    }
    // Both branches stop just before the comment length, which closes the end record.
    end += le(archive.comment.size(), 2) + archive.comment;
    return archive.before + local + central + end;
}

// A single quote cannot be escaped inside single quotes, so it closes them, adds an escaped one
// and reopens them: it's becomes 'it'\''s'.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

ToolRun run(const std::string& commandLine)
{
    // Exported: the locale holds for every command of the line, not only the first.
    const std::string full = "export LC_ALL=C.UTF-8; " + commandLine + " 2>&1";
    FILE* pipe = popen(full.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("popen failed");
    std::string output;
    char buffer[4096];
    // Reads to the end before pclose, so that a command with much output is not cut off or left
    // blocked on a full pipe.
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, got);
    const int status = pclose(pipe);
    // -1 stands for a shell that did not exit normally; a program that is not found gives the
    // shell's 127.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

}  // namespace ziptest
