// The built image as the loader mapped it: exports, imports, headers and the
// version record.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "entry_points.h"
#include "fixture.h"

namespace {

using ImageTest = AdapterTest;

// Walks the export directory itself as well as asking GetProcAddress, because a lookup by name
// could not reveal an extra export, a wrong order or a forwarder.
TEST_F(ImageTest, ExportsTheEntryPointsByNameAtFixedOrdinals)
{
    const auto &dir = Directory(module_, IMAGE_DIRECTORY_ENTRY_EXPORT);
    auto exports = ImageAt<IMAGE_EXPORT_DIRECTORY>(module_, dir.VirtualAddress);
    EXPECT_STREQ(ImageAt<char>(module_, exports->Name), "KOLV32.dll");
    EXPECT_EQ(exports->Base, 1u);
    // Equal counts of functions and names leave no room for a gap in the ordinals or an export
    // without a name.
    ASSERT_EQ(exports->NumberOfFunctions, EntryPoints().size());
    ASSERT_EQ(exports->NumberOfNames, EntryPoints().size());

    // names and ordinals run in parallel. An entry of ordinals is an index into functions, and
    // adding Base gives the public ordinal: with a Base of 1, index 0 is ordinal 1.
    auto functions = ImageAt<DWORD>(module_, exports->AddressOfFunctions);
    auto names = ImageAt<DWORD>(module_, exports->AddressOfNames);
    auto ordinals = ImageAt<WORD>(module_, exports->AddressOfNameOrdinals);
    std::map<std::string, DWORD> byName;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        const char *name = ImageAt<char>(module_, names[i]);
        byName[name] = exports->Base + ordinals[i];
        // The loader looks names up by binary search, so one out of byte order might not be found
        // although it is in the table.
        if (i > 0) {
            EXPECT_LT(std::strcmp(ImageAt<char>(module_, names[i - 1]), name), 0) << "names out of byte order";
        }
    }
    for (const EntryPoint &e : EntryPoints()) {
        // A missing name makes operator[] insert 0, which equals no ordinal in the table and so
        // fails here.
        EXPECT_EQ(byName[e.name], static_cast<DWORD>(e.ordinal)) << e.name;
        EXPECT_EQ(GetProcAddress(module_, MAKEINTRESOURCEA(e.ordinal)), GetProcAddress(module_, e.name)) << e.name;
    }
    for (DWORD i = 0; i < exports->NumberOfFunctions; ++i) {
        const DWORD rva = functions[i];
        // An address inside the export directory is not code but the text of a forwarder, naming a
        // function in another DLL.
        EXPECT_FALSE(rva >= dir.VirtualAddress && rva < dir.VirtualAddress + dir.Size) << "ordinal " << i + 1 << " is a forwarder";
        auto section = SectionOf(module_, reinterpret_cast<uintptr_t>(module_) + rva);
        ASSERT_NE(section, nullptr);
        EXPECT_TRUE(section->Characteristics & IMAGE_SCN_MEM_EXECUTE) << "ordinal " << i + 1 << " is data";
    }
}

TEST_F(ImageTest, ImportsTheLibraryAndTwoWindowFunctionsByNameOnly)
{
    std::map<std::string, std::set<std::string>> imports;
    const auto &dir = Directory(module_, IMAGE_DIRECTORY_ENTRY_IMPORT);
    // The descriptors carry no count; the array ends at one whose Name is 0.
    for (auto imp = ImageAt<IMAGE_IMPORT_DESCRIPTOR>(module_, dir.VirtualAddress); imp->Name; ++imp) {
        auto &functions = imports[ImageAt<char>(module_, imp->Name)];
        // Reads the OriginalFirstThunk list because the loader has overwritten the parallel
        // FirstThunk list with the addresses it resolved.
        for (auto thunk = ImageAt<IMAGE_THUNK_DATA32>(module_, imp->OriginalFirstThunk); thunk->u1.AddressOfData; ++thunk) {
            // Must come before AddressOfData is used: both share one union, and with the ordinal
            // flag set the field holds a number, not the address of a name.
            ASSERT_FALSE(IMAGE_SNAP_BY_ORDINAL32(thunk->u1.Ordinal)) << "import by ordinal";
            functions.insert(reinterpret_cast<const char *>(
                ImageAt<IMAGE_IMPORT_BY_NAME>(module_, thunk->u1.AddressOfData)->Name));
        }
    }
    // These two have no row of their own: the error report calls the first, and KOLVConnect_ calls
    // the second after qeConnect.
    std::set<std::string> library = {"qeErrMsg", "qeSetSelectOptions"};
    for (const EntryPoint &e : EntryPoints())
        if (e.library)
            library.insert(e.library);
    // The 28 rows give 26 distinct names, since KOLVErrMsg_ has none and two rows share
    // qeValCharBuf; the two names above make it 28 again.
    ASSERT_EQ(library.size(), 28u);
    const std::map<std::string, std::set<std::string>> expected = {
        {"ivlib.dll", library}, {"USER32.dll", {"GetFocus", "MessageBoxA"}}};
    // Compares whole maps, so a further DLL, a further function or another spelling of a DLL name
    // fails as surely as a missing one.
    EXPECT_EQ(imports, expected);

    // With delay loading, a function lacking from ivlib.dll would surface only at its first call,
    // not when kolv32.dll is loaded.
    for (int none : {IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT, IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT, IMAGE_DIRECTORY_ENTRY_TLS})
        EXPECT_EQ(Directory(module_, none).Size, 0u) << "directory " << none;
}

TEST_F(ImageTest, HeadersAreHardenedAndCarryNoTimestamp)
{
    auto nt = NtHeaders(module_);
    EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
    EXPECT_TRUE(nt->FileHeader.Characteristics & IMAGE_FILE_DLL);
    EXPECT_EQ(nt->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
    const WORD hardening = IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE | IMAGE_DLLCHARACTERISTICS_NX_COMPAT;
    // Comparing the masked value with the mask demands both flags; a plain truth test would pass
    // with either.
    EXPECT_EQ(nt->OptionalHeader.DllCharacteristics & hardening, hardening);
    // The dynamic-base flag alone is not enough: without relocations the loader cannot move the
    // image.
    EXPECT_GT(Directory(module_, IMAGE_DIRECTORY_ENTRY_BASERELOC).Size, 0u) << "no relocations for ASLR";

    // The headers, the export directory and the resource directory each have a time field of their
    // own. A build time in any of them would make two builds of the same source differ.
    EXPECT_EQ(nt->FileHeader.TimeDateStamp, 0u);
    EXPECT_EQ(ImageAt<IMAGE_EXPORT_DIRECTORY>(module_, Directory(module_, IMAGE_DIRECTORY_ENTRY_EXPORT).VirtualAddress)
                  ->TimeDateStamp, 0u);
    EXPECT_EQ(ImageAt<IMAGE_RESOURCE_DIRECTORY>(module_, Directory(module_, IMAGE_DIRECTORY_ENTRY_RESOURCE).VirtualAddress)
                  ->TimeDateStamp, 0u);
    // Debug entries carry a time field as well, so the directory has to be absent altogether.
    EXPECT_EQ(Directory(module_, IMAGE_DIRECTORY_ENTRY_DEBUG).Size, 0u);

    auto entry = SectionOf(module_, reinterpret_cast<uintptr_t>(module_) + nt->OptionalHeader.AddressOfEntryPoint);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->Characteristics & IMAGE_SCN_MEM_EXECUTE);
}

// The only writable sections are the loader's import table and the resource
// section that GNU ld marks writable: the adapter has no data of its own.
TEST_F(ImageTest, HoldsNoWritableDataOfItsOwn)
{
    auto nt = NtHeaders(module_);
    const uintptr_t base = reinterpret_cast<uintptr_t>(module_);
    // The size is tested first, because an absent directory has address 0 and says nothing about a
    // section.
    auto holdsDirectory = [&](const IMAGE_SECTION_HEADER *section, int index) {
        return Directory(module_, index).Size && SectionOf(module_, base + Directory(module_, index).VirtualAddress) == section;
    };
    auto section = IMAGE_FIRST_SECTION(nt);
    for (int i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        // A section name fills up to 8 bytes and has no NUL when it uses them all, so the length
        // has to be bounded.
        std::string name(reinterpret_cast<const char *>(section->Name), strnlen(reinterpret_cast<const char *>(section->Name), 8));
        // Zero-initialized variables would land in such a section, so even an unused static buffer
        // in the adapter fails here.
        EXPECT_FALSE(section->Characteristics & IMAGE_SCN_CNT_UNINITIALIZED_DATA) << name;
        if (section->Characteristics & IMAGE_SCN_MEM_WRITE) {
            EXPECT_TRUE(holdsDirectory(section, IMAGE_DIRECTORY_ENTRY_IAT) || holdsDirectory(section, IMAGE_DIRECTORY_ENTRY_IMPORT) ||
                        holdsDirectory(section, IMAGE_DIRECTORY_ENTRY_RESOURCE))
                << "writable section " << name;
        }
    }
}

// --- the version record ------------------------------------------------------

std::string ModulePath(HMODULE module)
{
    char path[MAX_PATH];
    GetModuleFileNameA(module, path, sizeof path);
    return path;
}

// Reads the record from the file on disk, not from the mapped image. No record and a failed read
// both give an empty vector, which callers must test before they query it.
std::vector<BYTE> VersionInfo(HMODULE module)
{
    const std::string path = ModulePath(module);
    DWORD handle = 0;
    std::vector<BYTE> info(GetFileVersionInfoSizeA(path.c_str(), &handle));
    if (info.empty() || !GetFileVersionInfoA(path.c_str(), 0, static_cast<DWORD>(info.size()), info.data()))
        info.clear();
    return info;
}

TEST_F(ImageTest, VersionRecordFixedPart)
{
    std::vector<BYTE> info = VersionInfo(module_);
    ASSERT_FALSE(info.empty());
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT size = 0;
    // fixed points into info and is valid only as long as that vector lives unchanged.
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void **>(&fixed), &size));
    ASSERT_EQ(size, sizeof *fixed);
    struct Row { const char *field; DWORD got, want; };
    // The MS half of a version holds the major number in its high word and the minor in its low
    // word, so 0x00030000 is 3.0, in step with the version strings tested below.
    const Row rows[] = {
        {"signature", fixed->dwSignature, 0xFEEF04BD},          {"structure version", fixed->dwStrucVersion, 0x00010000},
        {"file version MS", fixed->dwFileVersionMS, 0x00030000}, {"file version LS", fixed->dwFileVersionLS, 0},
        {"product version MS", fixed->dwProductVersionMS, 0x00030000}, {"product version LS", fixed->dwProductVersionLS, 0},
        {"flags mask", fixed->dwFileFlagsMask, 0x3F},            {"flags", fixed->dwFileFlags, 0},
        {"OS", fixed->dwFileOS, VOS_NT_WINDOWS32},               {"type", fixed->dwFileType, VFT_DLL},
        {"subtype", fixed->dwFileSubtype, 0},                    {"date MS", fixed->dwFileDateMS, 0},
        {"date LS", fixed->dwFileDateLS, 0},
    };
    for (const Row &row : rows)
        EXPECT_EQ(row.got, row.want) << row.field;
}

TEST_F(ImageTest, VersionRecordStringsAndTranslation)
{
    std::vector<BYTE> info = VersionInfo(module_);
    ASSERT_FALSE(info.empty());
    auto query = [&](const std::string &key) -> std::string {
        char *value = nullptr;
        UINT size = 0;
        // The block's key is the two Translation words checked at the end of this test, 0x0409 and
        // 0x04B0, written together in hex. If they disagreed, readers that go by Translation would
        // not find the strings.
        std::string path = "\\StringFileInfo\\040904b0\\" + key;
        if (!VerQueryValueA(info.data(), path.c_str(), reinterpret_cast<void **>(&value), &size) || !value)
            return "<missing>";
        return value;
    };
    const std::pair<const char *, const char *> fixedTexts[] = {
        {"FileVersion", "3.0"}, {"InternalName", "kolv32"}, {"OriginalFilename", "kolv32.dll"}, {"ProductVersion", "3.0"}};
    for (const auto &[key, want] : fixedTexts)
        EXPECT_EQ(query(key), want) << key;
    // Only presence and some content are demanded of these, so their wording can change without
    // touching the test.
    for (const char *key : {"Comments", "CompanyName", "FileDescription", "LegalCopyright"}) {
        EXPECT_NE(query(key), "<missing>") << key;
        EXPECT_NE(query(key), "") << key;
    }
    // Ties the two strings together: changing CompanyName in the resource means changing
    // ProductName with it.
    EXPECT_EQ(query("ProductName"), query("CompanyName") + " kolv32");

    WORD *translation = nullptr;
    UINT size = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translation), &size));
    ASSERT_EQ(size, 4u);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 0x04B0);
}

// One node of a version block: wLength, wValueLength, wType, the key, the
// value and the children, each 32-bit aligned.
struct VersionNode {
    std::wstring key;
    // The raw bytes; a text value keeps two bytes for each character.
    std::vector<BYTE> value;
    std::vector<VersionNode> children;
};

// Rounds the offset from start, not the address itself, up to a multiple of 4: offset 38 becomes
// 40, and 40 stays.
const BYTE *Align4(const BYTE *p, const BYTE *start) { return start + ((p - start + 3) & ~3); }

// Reads one node and, by recursion, its children in stored order, which VerQueryValueA cannot
// show. It trusts the lengths in the block, so it is fit only for a well-formed record; start must
// stay the root's address throughout, as all alignment counts from there.
VersionNode ParseVersionNode(const BYTE *node, const BYTE *start)
{
    VersionNode parsed;
    WORD length, valueLength, type;
    std::memcpy(&length, node, 2);
    std::memcpy(&valueLength, node + 2, 2);
    std::memcpy(&type, node + 4, 2);
    // The key is UTF-16 with the low byte first and ends at a pair of zero bytes; one zero byte
    // alone is just half of a character.
    for (const BYTE *k = node + 6; k[0] || k[1]; k += 2)
        parsed.key.push_back(static_cast<wchar_t>(k[0] | k[1] << 8));
    // Skips the 6-byte header, the key and its terminator. For the root, the 15 characters of
    // VS_VERSION_INFO give 6 + 2 * 16 = 38, so its value starts at offset 40.
    const BYTE *value = Align4(node + 6 + 2 * (parsed.key.size() + 1), start);
    // A text node (type 1) gives its length in 16-bit characters, a binary one in bytes.
    const size_t valueBytes = type == 1 ? 2u * valueLength : valueLength;
    parsed.value.assign(value, value + valueBytes);
    const BYTE *end = node + length;
    // Goes on only while more than a 6-byte header is left before end, so padding at the tail is
    // not taken for a child.
    for (const BYTE *child = Align4(value + valueBytes, start); child + 6 < end;) {
        parsed.children.push_back(ParseVersionNode(child, start));
        WORD childLength;
        std::memcpy(&childLength, child, 2);
        // A length of 0 would leave child where it is and repeat the loop forever.
        if (childLength == 0)
            break;
        // A node's length leaves out the padding behind it, so the next sibling starts at the
        // following aligned offset.
        child = Align4(child + childLength, start);
    }
    return parsed;
}

std::vector<std::wstring> Keys(const VersionNode &node)
{
    std::vector<std::wstring> keys;
    for (const VersionNode &child : node.children)
        keys.push_back(child.key);
    return keys;
}

// count carries the address of the caller's int. The result is true after the increment, which
// keeps the enumeration going to the end.
BOOL CALLBACK CountName(HMODULE, LPCSTR, LPSTR, LONG_PTR count) { return ++*reinterpret_cast<int *>(count) > 0; }
BOOL CALLBACK CountLanguage(HMODULE, LPCSTR, LPCSTR, WORD, LONG_PTR count) { return ++*reinterpret_cast<int *>(count) > 0; }

TEST_F(ImageTest, VersionRecordIsOneResourceWithItsKeysInOrder)
{
    HRSRC resource = FindResourceExA(module_, MAKEINTRESOURCEA(16), MAKEINTRESOURCEA(1),
                                     MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    ASSERT_NE(resource, nullptr);

    // FindResourceExA would succeed with further versions or languages present; only counting
    // shows that this one is alone.
    int names = 0, languages = 0;
    EnumResourceNamesA(module_, MAKEINTRESOURCEA(16), CountName, reinterpret_cast<LONG_PTR>(&names));
    EnumResourceLanguagesA(module_, MAKEINTRESOURCEA(16), MAKEINTRESOURCEA(1), CountLanguage,
                           reinterpret_cast<LONG_PTR>(&languages));
    EXPECT_EQ(names, 1);
    EXPECT_EQ(languages, 1);

    auto block = static_cast<const BYTE *>(LockResource(LoadResource(module_, resource)));
    ASSERT_NE(block, nullptr);
    // The root is both the node to read and the origin for alignment.
    VersionNode root = ParseVersionNode(block, block);
    EXPECT_EQ(root.key, L"VS_VERSION_INFO");
    EXPECT_EQ(root.value.size(), sizeof(VS_FIXEDFILEINFO));
    // Fatal like the two key checks after it, because children are indexed next. Comparing vectors
    // also checks the order of the keys.
    ASSERT_EQ(Keys(root), (std::vector<std::wstring>{L"StringFileInfo", L"VarFileInfo"}));
    ASSERT_EQ(Keys(root.children[0]), std::vector<std::wstring>{L"040904b0"});
    EXPECT_EQ(Keys(root.children[0].children[0]),
              (std::vector<std::wstring>{L"Comments", L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName",
                                         L"LegalCopyright", L"OriginalFilename", L"ProductName", L"ProductVersion"}));
    ASSERT_EQ(Keys(root.children[1]), std::vector<std::wstring>{L"Translation"});
    // The same two words as in the Translation query, here as stored bytes: 0x0409 is 09 04 and
    // 0x04B0 is B0 04, low byte first.
    EXPECT_EQ(root.children[1].children[0].value, (std::vector<BYTE>{0x09, 0x04, 0xB0, 0x04}));
}

}  // namespace
