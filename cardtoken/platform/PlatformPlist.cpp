/*
 * Turns property list bytes or a file into the module's own Value tree with libplist. The file
 * reader collects the contents and hands them to the parser, which builds a libplist tree,
 * converts it recursively and frees it. Strings, integers, data and dictionaries are converted;
 * other node types give null. The caller owns the returned value.
 */
#include "PlatformPlist.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace plat {

namespace {

Value* convert(plist_t node);

Value* convertDictionary(plist_t node)
{
    ValueHolder dict(makeDictionary());
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(node, &it);
    if (it == nullptr)
        return nullptr;
    for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        // A null item marks the end of the dictionary. The key is malloc'd for each call and freed
        // here, while the item still belongs to the tree.
        if (item == nullptr) {
            free(key);
            break;
        }
        ValueHolder keyValue(key != nullptr ? makeString(key, TextEncoding::UTF8) : nullptr);
        free(key);
        ValueHolder value(convert(item));
        // An entry that can't be converted, such as an array or an integer out of range, is left
        // out and the rest of the dictionary is kept.
        if (keyValue && value)
            dict.get()->set(keyValue.get(), value.get());
    }
    free(it);
    return dict.take();
}

Value* convert(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        return text != nullptr ? makeString(std::string_view(text, length), TextEncoding::UTF8) : nullptr;
    }
    case PLIST_UINT: {
        // Integers are kept as 64 bits, negative ones in two's complement.
        uint64_t raw = 0;
        plist_get_uint_val(node, &raw);
        const auto value = static_cast<int64_t>(raw);
        // Only the 32-bit range fits makeNumber here: 0xFFFFFFFFFFFFFFFF becomes -1 and passes,
        // while 2147483648 gives null.
        if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
            return nullptr;
        return makeNumber(static_cast<int32_t>(value));
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        return makeData(reinterpret_cast<const uint8_t*>(bytes), bytes != nullptr ? length : 0);
    }
    case PLIST_DICT:
        return convertDictionary(node);
    default:
        return nullptr;
    }
}

}  // namespace

Value* parsePropertyList(const char* bytes, size_t length)
{
    // The upper limit protects the cast below, which would cut a length of 4294967297 to 1.
    if (bytes == nullptr || length == 0 || length > std::numeric_limits<uint32_t>::max())
        return nullptr;
    plist_t root = nullptr;
    plist_from_memory(bytes, static_cast<uint32_t>(length), &root);
    if (root == nullptr)
        return nullptr;
    Value* value = convert(root);
    plist_free(root);
    return value;
}

Value* readPropertyListFile(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    std::vector<char> contents;
    struct stat st {};
    // Directories, devices and pipes are refused; only regular files are read.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        char chunk[4096];
        for (;;) {
            // Reads up to end of file instead of relying on st_size; a failed read discards what
            // was collected.
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0)
                break;
            contents.insert(contents.end(), chunk, chunk + n);
        }
    }
    close(fd);
    return ok ? parsePropertyList(contents.data(), contents.size()) : nullptr;
}

}  // namespace plat
