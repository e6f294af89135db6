#include "CentralDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace ziparchive {
namespace {

constexpr uint32_t kCentralSignature = 0x02014b50;  // "PK\1\2"
constexpr uint32_t kLocalSignature = 0x04034b50;    // "PK\3\4"
constexpr uint32_t kEndSignature = 0x06054b50;      // "PK\5\6"
constexpr uint32_t kEnd64Signature = 0x06064b50;    // "PK\6\6"
constexpr uint32_t kLocatorSignature = 0x07064b50;  // "PK\6\7"
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kEndSize = 22;
constexpr size_t kLocatorSize = 20;
constexpr size_t kEnd64Size = 56;
// The archive library looks for the end record in this much of the file's end, and takes a zip64
// end record of at most this size.
constexpr uint64_t kEndSearched = 16 * 1024;
constexpr uint64_t kEnd64Largest = 16 * 1024;
constexpr uint32_t kIn64 = 0xffffffff;  // a size or place given in the zip64 field

uint64_t little(const unsigned char* bytes, int size)
{
    uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}
uint16_t le16(const unsigned char* bytes)
{
    return static_cast<uint16_t>(little(bytes, 2));
}
uint32_t le32(const unsigned char* bytes)
{
    return static_cast<uint32_t>(little(bytes, 4));
}
uint64_t le64(const unsigned char* bytes)
{
    return little(bytes, 8);
}

// The size bytes at offset into into; false when they are not all there or cannot be read.
bool readAt(int fd, uint64_t offset, unsigned char* into, size_t size)
{
    for (size_t done = 0; done < size;) {
        const ssize_t got = pread(fd, into + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// Reads a file through a window, every read checked against the file's size.
class FileReader {
public:
    explicit FileReader(int fd) : fd_(fd)
    {
        struct stat status {};
        if (fstat(fd, &status) == 0 && status.st_size > 0)
            size_ = static_cast<uint64_t>(status.st_size);
    }

    uint64_t size() const { return size_; }

    // The size bytes at offset, valid until the next call; null when the file ends before them or
    // they cannot be read.
    const unsigned char* at(uint64_t offset, size_t size)
    {
        if (offset > size_ || size > size_ - offset)
            return nullptr;
        if (offset >= start_ && offset - start_ <= window_.size() && size <= window_.size() - (offset - start_))
            return window_.data() + (offset - start_);
        window_.resize(static_cast<size_t>(std::min<uint64_t>(std::max(size, kWindow), size_ - offset)));
        start_ = offset;
        if (!readAt(fd_, offset, window_.data(), window_.size())) {
            window_.clear();
            return nullptr;
        }
        return window_.data();
    }

private:
    static constexpr size_t kWindow = 64 * 1024;
    int fd_;
    uint64_t size_ = 0;
    std::vector<unsigned char> window_;
    uint64_t start_ = 0;
};

// Where the central directory begins, and what to add to the places its records give.
struct Start {
    uint64_t offset;
    uint64_t correction;
};

// The regular end record at endAt: sound when it describes one disk, every entry on it, and a
// central directory that ends by the record. The directory is taken to end right before it, so that
// data before the archive (a self-extractor's) moves every place by as much.
std::optional<Start> regularStart(const unsigned char* end, uint64_t endAt)
{
    const uint64_t size = le32(end + 12);
    const uint64_t offset = le32(end + 16);
    if (le16(end + 4) != 0 || le16(end + 6) != 0 || le16(end + 8) != le16(end + 10) || offset + size > endAt)
        return std::nullopt;
    return Start{endAt - size, endAt - size - offset};
}

// The zip64 end record that a locator names: sound when it describes one disk and every entry on
// it. Its places need no correction.
std::optional<Start> zip64Start(FileReader& file, const unsigned char* locator)
{
    if (le32(locator) != kLocatorSignature || le32(locator + 4) != 0 || le32(locator + 16) != 1)
        return std::nullopt;
    const unsigned char* record = file.at(le64(locator + 8), kEnd64Size);
    if (!record || le32(record) != kEnd64Signature)
        return std::nullopt;
    const uint64_t size = le64(record + 4);
    if (size < kEnd64Size - 12 || size > kEnd64Largest - 12 || le32(record + 16) != 0 || le32(record + 20) != 0
        || le64(record + 24) != le64(record + 32))
        return std::nullopt;
    return Start{le64(record + 48), 0};
}

// The central directory's start, from the last end record in the file's last kEndSearched bytes.
std::optional<Start> findStart(FileReader& file, std::string& error)
{
    const uint64_t searched = std::min(kEndSearched, file.size());
    const uint64_t from = file.size() - searched;
    const unsigned char* tail = searched >= kEndSize ? file.at(from, static_cast<size_t>(searched)) : nullptr;
    if (!tail) {
        error = "the archive has no end record";
        return std::nullopt;
    }
    const std::vector<unsigned char> bytes(tail, tail + searched);  // the reads below move the window
    for (size_t at = bytes.size() - kEndSize + 1; at-- > 0;) {
        if (le32(bytes.data() + at) != kEndSignature)
            continue;
        // A sound zip64 record, whose locator stands right before, holds over the end record.
        std::optional<Start> start;
        if (at >= kLocatorSize)
            start = zip64Start(file, bytes.data() + at - kLocatorSize);
        if (!start)
            start = regularStart(bytes.data() + at, from + at);
        if (!start)
            error = "the archive's end record is not sound";
        return start;
    }
    error = "the archive has no end record";
    return std::nullopt;
}

// One central record's entry, with its uncompressed size: sizes and place of kIn64 are still to be
// read from its zip64 field.
struct Record {
    StoredEntry entry;
    uint64_t uncompressed = 0;
};

// Reads the extra fields that bear on the entry: the zip64 sizes and place, the Unicode path. False
// when they do not fill their length exactly, or a zip64 value is missing or too large, as the
// archive library refuses them.
bool readExtra(const unsigned char* extra, size_t length, const std::string& name, Record& record)
{
    size_t at = 0;
    while (length - at >= 4) {
        const unsigned id = le16(extra + at);
        size_t left = le16(extra + at + 2);
        at += 4;
        if (left > length - at)
            return false;
        const unsigned char* data = extra + at;
        at += left;
        const auto next64 = [&](uint64_t& value) {
            if (left < 8 || le64(data) > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                return false;
            value = le64(data);
            data += 8;
            left -= 8;
            return true;
        };
        if (id == 0x0001) {
            if ((record.uncompressed == kIn64 && !next64(record.uncompressed))
                || (record.entry.compressedSize == kIn64 && !next64(record.entry.compressedSize))
                || (record.entry.localHeader == kIn64 && !next64(record.entry.localHeader)))
                return false;
        } else if (id == 0x7075 && left >= 5 && data[0] == 1 && le32(data + 1) == crc32Of(name)) {
            record.entry.name.assign(reinterpret_cast<const char*>(data + 5), left - 5);
        }
    }
    return at == length;
}

}  // namespace

uint32_t crc32Of(const std::string& bytes)
{
    uint32_t crc = 0xffffffff;
    for (const char byte : bytes) {
        crc ^= static_cast<unsigned char>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = crc >> 1 ^ (0xedb88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

std::optional<std::vector<StoredEntry>> readCentralDirectory(int fd, std::string& error)
{
    FileReader file(fd);
    const std::optional<Start> start = findStart(file, error);
    if (!start)
        return std::nullopt;
    // As the archive library reads it: records up to the first end record, whatever count the end
    // record gives.
    std::vector<StoredEntry> entries;
    for (uint64_t at = start->offset;;) {
        const unsigned char* header = file.at(at, 4);
        if (header && (le32(header) == kEndSignature || le32(header) == kEnd64Signature))
            break;
        header = file.at(at, kCentralSize);
        if (!header || le32(header) != kCentralSignature) {
            error = "the archive's central directory is damaged";
            return std::nullopt;
        }
        Record record;
        record.entry.madeOn = header[5];
        record.entry.flags = le16(header + 8);
        record.entry.method = le16(header + 10);
        record.entry.compressedSize = le32(header + 20);
        record.uncompressed = le32(header + 24);
        record.entry.attributes = le32(header + 38);
        // Corrected before the zip64 field is looked at, and that field's place not, as the archive
        // library does.
        record.entry.localHeader = le32(header + 42) + start->correction;
        const size_t nameLength = le16(header + 28);
        const size_t extraLength = le16(header + 30);
        const size_t commentLength = le16(header + 32);
        const unsigned char* name = file.at(at + kCentralSize, nameLength);
        if (!name) {
            error = "the archive's central directory is damaged";
            return std::nullopt;
        }
        const std::string storedName(reinterpret_cast<const char*>(name), nameLength);
        record.entry.name = storedName;
        const unsigned char* extra = file.at(at + kCentralSize + nameLength, extraLength);
        if (!extra || !readExtra(extra, extraLength, storedName, record)) {
            error = "the archive's central directory is damaged";
            return std::nullopt;
        }
        record.entry.name.resize(std::min(record.entry.name.size(), record.entry.name.find('\0')));
        entries.push_back(std::move(record.entry));
        at += kCentralSize + nameLength + extraLength + commentLength;
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const StoredEntry& a, const StoredEntry& b) { return a.localHeader < b.localHeader; });
    entries.erase(
        std::unique(entries.begin(), entries.end(),
                    [](const StoredEntry& a, const StoredEntry& b) { return a.localHeader == b.localHeader; }),
        entries.end());
    return entries;
}

std::optional<uint64_t> dataOffset(int fd, const StoredEntry& entry)
{
    unsigned char header[kLocalSize];
    if (!readAt(fd, entry.localHeader, header, sizeof header) || le32(header) != kLocalSignature)
        return std::nullopt;
    return entry.localHeader + kLocalSize + le16(header + 26) + le16(header + 28);
}

std::optional<std::string> readBytes(int fd, uint64_t offset, size_t size)
{
    std::string bytes(size, '\0');
    if (!readAt(fd, offset, reinterpret_cast<unsigned char*>(bytes.data()), size))
        return std::nullopt;
    return bytes;
}

}  // namespace ziparchive
