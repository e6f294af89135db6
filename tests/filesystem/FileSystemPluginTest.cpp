// The file-system plugin on its own: the application's folders at initialisation, and its URL form.
#include <gtest/gtest.h>

#include <filesystem>

#include "ApplicationFolders.h"
#include "FileSystemPlugin.h"
#include "TemporaryHome.h"

namespace {

namespace fs = std::filesystem;

TEST(FileSystemPlugin, CreatesTheApplicationFoldersWhenItInitialises)
{
    const fs::path root = testhome::root();
    // The home made at load already holds cache and data, so both are removed first: the checks
    // below then pass only if initialising creates the folders, missing parents included.
    fs::remove_all(root / "cache");
    fs::remove_all(root / "data");
    FileSystemPlugin plugin;
    plugin.pluginInitialize();
    EXPECT_EQ(filesystem::applicationCacheFolder(), (root / "cache" / TESSALY_APPLICATION_ID).string());
    EXPECT_EQ(filesystem::applicationStorageFolder(), (root / "data" / TESSALY_APPLICATION_ID).string());
    EXPECT_TRUE(fs::is_directory(filesystem::applicationCacheFolder()));
    EXPECT_TRUE(fs::is_directory(filesystem::applicationStorageFolder()));
    plugin.pluginInitialize();  // again: what is there stays
    EXPECT_TRUE(fs::is_directory(filesystem::applicationCacheFolder()));
}

TEST(FileSystemPlugin, TurnsFileUrlsIntoPaths)
{
    const FileSystemPlugin plugin;
    // The text comes back unchanged, with %20 still escaped and the scheme in its own case; text
    // with another scheme or none gives nothing.
    EXPECT_EQ(plugin.urlForText("file:///tmp/a%20b"), "file:///tmp/a%20b");
    EXPECT_EQ(plugin.urlForText("FILE:///tmp/x"), "FILE:///tmp/x");
    EXPECT_EQ(plugin.urlForText("https://example.org/x"), std::nullopt);
    EXPECT_EQ(plugin.urlForText("/tmp/x"), std::nullopt);
    // Here the escape is decoded, so %20 becomes a space. A URL that names a host such as server
    // gives no path.
    EXPECT_EQ(plugin.pathForUrl("file:///tmp/a%20b"), "/tmp/a b");
    EXPECT_EQ(plugin.pathForUrl("file://server/tmp/x"), std::nullopt);
}

}  // namespace
