// What the built Windows programs carry: version blocks, the manifest's settings, the 32-bit
// address space, the icon's sizes. Read from the .exe files as Explorer and the loader read them.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/version.h"
#include "tests/support/system_facts.h"
#include "ui/win32/resource.h"

namespace {

// A program of the build, by its path from the build's top folder.
std::string BuiltProgram(const std::string& relative) {
    // The running test program's own path is the anchor, so the result doesn't depend on the
    // current directory. The last component is cut off and one level climbed: from
    // C:\b\tests\t.exe, "cli\x.exe" gives C:\b\tests\..\cli\x.exe. This holds only while the test
    // program sits in a folder directly below the build's top.
    char self[MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(nullptr, self, sizeof self);
    std::string folder(self, length);
    folder.erase(folder.rfind('\\'));
    return folder + "\\..\\" + relative;
}

// One built program and the strings its version block must carry.
struct CProgram {
    const char* path;  // below the build's top folder
    const char* description;
    const char* internalName;
    const char* originalName;
};

// Order matters: the icon test takes entry 0 as the program that has the icon.
const CProgram kPrograms[] = {
    {"ui\\win32\\kelvane.exe", "Kelvane", "kelvane", "kelvane.exe"},
    {"cli\\kelvane-watch.exe", "Kelvane console watcher", "kelvane-watch", "kelvane-watch.exe"},
};

// Looks in one language and code page table of the block; a string filed under another table reads
// as "(none)", which then shows in the failed comparison.
std::string VersionText(const std::vector<char>& block, const char* name) {
    const std::string key = std::string("\\StringFileInfo\\040904B0\\") + name;
    char* value = nullptr;
    UINT size = 0;
    if (!::VerQueryValueA(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &size) ||
        size == 0) {
        return "(none)";
    }
    // The value points into the block, so it is copied out here.
    return std::string(value);
}

TEST(ProgramImageTest, VersionBlocksNameEachProgram) {
    for (const CProgram& program : kPrograms) {
        const std::string path = BuiltProgram(program.path);
        const DWORD size = ::GetFileVersionInfoSizeA(path.c_str(), nullptr);
        // Stops here on zero, before an empty buffer is handed to the calls below.
        ASSERT_NE(size, 0u) << path << " has no version block";
        std::vector<char> block(size);
        ASSERT_TRUE(::GetFileVersionInfoA(path.c_str(), 0, size, block.data()));
        EXPECT_EQ(VersionText(block, "FileDescription"), program.description) << path;
        EXPECT_EQ(VersionText(block, "InternalName"), program.internalName) << path;
        EXPECT_EQ(VersionText(block, "OriginalFilename"), program.originalName) << path;
        EXPECT_EQ(VersionText(block, "ProductName"), "Kelvane Application") << path;
        EXPECT_EQ(VersionText(block, "FileVersion"), KELVANE_VERSION_COMMAS) << path;
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT fixedSize = 0;
        // The root block holds the binary version numbers, stored apart from the strings above, so
        // the two can disagree and both are checked.
        ASSERT_TRUE(
            ::VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &fixedSize));
        // Each half packs two 16-bit numbers, the first one high: 1 and 2 give 0x00010002.
        EXPECT_EQ(fixed->dwFileVersionMS,
                  DWORD(KELVANE_VERSION_MAJOR << 16 | KELVANE_VERSION_MINOR));
        EXPECT_EQ(fixed->dwFileVersionLS,
                  DWORD(KELVANE_VERSION_PATCH << 16 | KELVANE_VERSION_TWEAK));
    }
}

// A resource of a program file, loaded as data only.
std::string ResourceOf(const std::string& path, LPCSTR name, LPCSTR type) {
    const HMODULE module = ::LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) {
        // An unopened file and an absent resource both come back empty, so callers test for
        // emptiness.
        return std::string();
    }
    std::string data;
    if (const HRSRC found = ::FindResourceA(module, name, type)) {
        const auto* bytes = static_cast<const char*>(::LockResource(::LoadResource(module, found)));
        // Copied before FreeLibrary, which unmaps the memory that bytes points to.
        data.assign(bytes, ::SizeofResource(module, found));
    }
    ::FreeLibrary(module);
    return data;
}

TEST(ProgramImageTest, ManifestAndAddressSpace) {
    for (const CProgram& program : kPrograms) {
        const std::string path = BuiltProgram(program.path);
        const std::string manifest = ResourceOf(path, MAKEINTRESOURCEA(1), RT_MANIFEST);
        ASSERT_FALSE(manifest.empty()) << path << " has no manifest";
        // A plain text search, so the manifest's spacing and quoting must match these pieces
        // exactly.
        for (const char* setting :
             {"level=\"asInvoker\"", ">PerMonitorV2, PerMonitor<", ">true/pm<", ">UTF-8<"}) {
            EXPECT_NE(manifest.find(setting), std::string::npos) << path << ": " << setting;
        }
        // The image's own header: a 32-bit program gets 4 GB only when it says it can use them.
        std::ifstream file(path, std::ios::binary);
        IMAGE_DOS_HEADER dos{};
        file.read(reinterpret_cast<char*>(&dos), sizeof dos);
        IMAGE_FILE_HEADER header{};
        // e_lfanew is the offset of the four-byte PE signature; the file header follows it.
        file.seekg(dos.e_lfanew + 4);
        file.read(reinterpret_cast<char*>(&header), sizeof header);
        // A failed open, seek or short read leaves the stream failed, so this one check covers
        // them all.
        ASSERT_TRUE(file) << path;
        EXPECT_NE(header.Characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE, 0) << path;
    }
}

#pragma pack(push, 2)
// An entry as stored in the group resource: 14 bytes. Without the packing the compiler would pad
// it to 16, and both the size check and the offsets of later entries would be wrong.
struct CIconGroupEntry {
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

TEST(ProgramImageTest, IconHasItsFourSizes) {
    const std::string group =
        ResourceOf(BuiltProgram(kPrograms[0].path), MAKEINTRESOURCEA(IDI_MAIN), RT_GROUP_ICON);
    // The group starts with a 6-byte header whose last WORD, at offset 4, is the entry count; four
    // entries make 6 + 4 * 14 = 62 bytes.
    ASSERT_GE(group.size(), 6u) << "no icon group IDI_MAIN";
    const WORD count = *reinterpret_cast<const WORD*>(group.data() + 4);
    ASSERT_EQ(group.size(), 6 + count * sizeof(CIconGroupEntry));
    std::set<int> sizes;
    for (WORD i = 0; i < count; ++i) {
        CIconGroupEntry entry;
        std::memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
        EXPECT_EQ(entry.width, entry.height);
        EXPECT_EQ(entry.bitCount, 32);
        // A byte can't hold 256, so the format stores that width as 0.
        sizes.insert(entry.width == 0 ? 256 : entry.width);
    }
    // Set equality also fails on an extra size, but a repeated size goes unnoticed.
    EXPECT_EQ(sizes, (std::set<int>{16, 32, 48, 256}));
}

// This test program carries the same manifest: the loader has made it per-monitor aware, of the
// second kind where the system has it.
TEST(ProgramImageTest, ProcessIsPerMonitorDpiAware) {
    const DPI_AWARENESS_CONTEXT context = ::GetThreadDpiAwarenessContext();
    // Both per-monitor kinds give this same value, so the second kind needs the context comparison
    // below.
    EXPECT_EQ(::GetAwarenessFromDpiAwarenessContext(context), DPI_AWARENESS_PER_MONITOR_AWARE);
    if (!kelvane::test::IsWine()) {  // Wine 8 knows the first kind only
        EXPECT_TRUE(
            ::AreDpiAwarenessContextsEqual(context, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2));
    }
}

}  // namespace
