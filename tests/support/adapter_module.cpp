/*
 * Calls a function under a stack check, and reads or patches a loaded 32-bit image through its own
 * PE headers. Directory and SectionOf both start from NtHeaders; HookImport walks the import
 * directory and InReadOnlyData builds on SectionOf. No state is kept, so each call reads the
 * headers afresh.
 */
#include "adapter_module.h"

#include <cstring>

// edi holds the stack pointer from before the arguments. A callee that pops none of two arguments
// gives -8. Restoring esp from edi lets the register pops work whatever the callee popped, and eax
// is left alone so its result gets through.
asm(R"(
    .text
    .globl _probe_stdcall
_probe_stdcall:
    pushl %ebp
    movl  %esp, %ebp
    pushl %esi
    pushl %edi
    pushl %ebx
    movl  12(%ebp), %esi
    movl  16(%ebp), %ecx
    movl  %esp, %edi
1:  decl  %ecx
    js    2f
    pushl (%esi,%ecx,4)
    jmp   1b
2:  call  *8(%ebp)
    movl  %esp, %ecx
    subl  %edi, %ecx
    movl  20(%ebp), %edx
    movl  %ecx, (%edx)
    movl  %edi, %esp
    popl  %ebx
    popl  %edi
    popl  %esi
    popl  %ebp
    ret
)");

const IMAGE_NT_HEADERS32 *NtHeaders(HMODULE module)
{
    auto dos = ImageAt<IMAGE_DOS_HEADER>(module, 0);
    return ImageAt<IMAGE_NT_HEADERS32>(module, dos->e_lfanew);
}

const IMAGE_DATA_DIRECTORY &Directory(HMODULE module, int index)
{
    return NtHeaders(module)->OptionalHeader.DataDirectory[index];
}

bool HookImport(HMODULE module, const char *dll, const char *function, const void *replacement)
{
    const auto &dir = Directory(module, IMAGE_DIRECTORY_ENTRY_IMPORT);
    for (auto imp = ImageAt<IMAGE_IMPORT_DESCRIPTOR>(module, dir.VirtualAddress); imp->Name; ++imp) {
        if (_stricmp(ImageAt<char>(module, imp->Name), dll) != 0)
            continue;
        // The two arrays run in parallel: names still identifies the function after the loader has
        // written addresses into slots.
        auto names = ImageAt<IMAGE_THUNK_DATA32>(module, imp->OriginalFirstThunk);
        auto slots = const_cast<IMAGE_THUNK_DATA32 *>(ImageAt<IMAGE_THUNK_DATA32>(module, imp->FirstThunk));
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL32(names->u1.Ordinal))
                continue;
            auto byName = ImageAt<IMAGE_IMPORT_BY_NAME>(module, names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char *>(byName->Name), function) != 0)
                continue;
            DWORD old;
            // The slot may lie in a read-only page, so it is made writable for the one store.
            VirtualProtect(slots, sizeof *slots, PAGE_READWRITE, &old);
            slots->u1.Function = Bits(replacement);
            VirtualProtect(slots, sizeof *slots, old, &old);
            return true;
        }
    }
    return false;
}

const IMAGE_SECTION_HEADER *SectionOf(HMODULE module, uintptr_t address)
{
    auto nt = NtHeaders(module);
    auto section = IMAGE_FIRST_SECTION(nt);
    uintptr_t base = reinterpret_cast<uintptr_t>(module);
    for (int i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        uintptr_t start = base + section->VirtualAddress;
        if (address >= start && address < start + section->Misc.VirtualSize)
            return section;
    }
    return nullptr;
}

bool InReadOnlyData(HMODULE module, uintptr_t address, size_t length)
{
    auto section = SectionOf(module, address);
    // Checking the last byte, not the one after it, accepts a range that ends exactly where the
    // section does.
    if (!section || SectionOf(module, address + length - 1) != section)
        return false;
    DWORD flags = section->Characteristics;
    return (flags & IMAGE_SCN_MEM_READ) && !(flags & (IMAGE_SCN_MEM_WRITE | IMAGE_SCN_MEM_EXECUTE));
}
