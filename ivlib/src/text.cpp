// Text between the host, which speaks its process's ANSI code page, and the
// driver, which speaks UTF-16 on Windows and UTF-8 under Wine (driver_text.cpp).
//
//   host -> driver   MultiByteToWideChar(CP_ACP): every code-page text has a
//                    UTF-16 form, and so a UTF-8 one: nothing is lost.  Where
//                    a character may take several bytes (double-byte pages,
//                    UTF-8), bytes that form none are refused, never sent:
//                    a lone lead byte would take the quote after it as its
//                    trail byte, and the SQL would say other than the host's
//   driver -> host   through UTF-16, WideCharToMultiByte(CP_ACP,
//                    WC_NO_BEST_FIT_CHARS): what the code page lacks becomes
//                    '?', never a look-alike (a fullwidth apostrophe must not
//                    arrive as a quote, nor Omega as O); one '?' for one
//                    character, a pair of UTF-16 halves included
//   cuts             always between two characters of the host's code page:
//                    never inside a double-byte character or a UTF-8 sequence
//   ASCII            the same bytes in every code page: copied, no call
#include "text.h"

namespace ivlib {
namespace {

constexpr size_t kOnStack = 512;  // UTF-16 units of a value that converts without the heap

// The single bytes of code page 932 that Windows maps to characters of the
// private use area and Wine's table lacks (it refuses them): where the
// system lacks them, the library maps them as Windows does, both ways.
//
//   0xA0 U+F8F0    0xFD U+F8F1    0xFE U+F8F2    0xFF U+F8F3
struct ExtraByte {
    unsigned char byte;
    wchar_t unit;
};
constexpr ExtraByte k932Extras[] = {{0xA0, 0xF8F0}, {0xFD, 0xF8F1}, {0xFE, 0xF8F2}, {0xFF, 0xF8F3}};

struct HostCodePage {
    UINT page = CP_ACP;
    bool utf8 = false;
    bool doubleByte = false;  // 932, 936, 949, 950: lead byte, trail byte
    bool extras = false;      // the system lacks k932Extras
    // Whether some byte sequences are no character at all (in a single-byte
    // page every byte is one).
    bool refusesSequences() const { return utf8 || doubleByte; }
    wchar_t ExtraUnit(unsigned char byte) const
    {
        for (const ExtraByte &extra : k932Extras)
            if (extras && extra.byte == byte)
                return extra.unit;
        return 0;
    }
    unsigned char ExtraByteOf(wchar_t unit) const
    {
        for (const ExtraByte &extra : k932Extras)
            if (extras && extra.unit == unit)
                return extra.byte;
        return 0;
    }
};

const HostCodePage &Host()
{
    static const HostCodePage host = [] {
        HostCodePage made;
        made.page = GetACP();
        made.utf8 = made.page == CP_UTF8;
        CPINFO info;
        made.doubleByte = !made.utf8 && GetCPInfo(made.page, &info) && info.MaxCharSize == 2;
        made.extras = made.page == 932 && MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, "\xA0", 1, nullptr, 0) <= 0;
        return made;
    }();
    return host;
}

// Copies the ASCII that text begins with into the buffer, as far as room
// goes (ASCII is the same in every code page: the common case needs no
// call).  True when that is the whole copy, with *code its code; else the
// first *copied units are in the buffer and the rest wants converting.
template <typename Unit>
bool CopiedAsAscii(char *buffer, size_t room, const Unit *text, size_t length, size_t *copied, int *code)
{
    auto ascii = [&](size_t i) { return static_cast<std::make_unsigned_t<Unit>>(text[i]) < 0x80; };
    size_t i = 0;
    if constexpr (sizeof(Unit) == 1) {  // four bytes at a time, as far as they are ASCII
        for (uint32_t four; i + 4 <= std::min(length, room); i += 4) {
            std::memcpy(&four, text + i, 4);
            if (four & 0x80808080u)
                break;
            std::memcpy(buffer + i, &four, 4);
        }
    }
    for (; i < length && i < room && ascii(i); ++i)
        buffer[i] = static_cast<char>(text[i]);
    *copied = i;
    if (i < length && !(i == room && ascii(i)))
        return false;
    buffer[i] = '\0';
    *code = i == length ? IVLIB_OK : IVLIB_TRUNCATED;
    return true;
}

// CP_UTF8 takes neither flags nor a default character; it writes U+FFFD for
// a lone surrogate instead, which counts as replaced too.
bool HasLoneSurrogate(const wchar_t *text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        if (IS_HIGH_SURROGATE(text[i]) && i + 1 < length && IS_LOW_SURROGATE(text[i + 1]))
            ++i;
        else if (IS_HIGH_SURROGATE(text[i]) || IS_LOW_SURROGATE(text[i]))
            return true;
    }
    return false;
}

}  // namespace

std::wstring Setting(const wchar_t *name)
{
    std::wstring value(GetEnvironmentVariableW(name, nullptr, 0), L'\0');
    if (!value.empty())
        value.resize(GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size())));
    return value;
}

bool UnderWine()
{
    static const bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

namespace {

struct DriverTextChoice {
    bool utf8;
    std::string unknown;  // a value of IVLIB_DRIVER_TEXT that is neither form
};

const DriverTextChoice &ChosenDriverText()
{
    static const DriverTextChoice choice = [] {
        DriverTextChoice made{UnderWine(), ""};
        const std::wstring value = Setting(L"IVLIB_DRIVER_TEXT");
        if (_wcsicmp(value.c_str(), L"utf8") == 0)
            made.utf8 = true;
        else if (_wcsicmp(value.c_str(), L"utf16") == 0)
            made.utf8 = false;
        else if (!value.empty())
            made.unknown = HostFromUtf16(value.data(), value.size());
        return made;
    }();
    return choice;
}

// Where text first fails to be characters of the host's code page: the
// offset of the first byte of the first sequence that forms none.
size_t FirstInvalidSequence(const char *text, size_t length)
{
    const HostCodePage &host = Host();
    size_t at = 0;
    while (at < length) {
        const auto lead = static_cast<unsigned char>(text[at]);
        size_t step = 1;
        if (host.ExtraUnit(lead)) {
            ++at;
            continue;
        }
        if (lead >= 0x80 && host.utf8)
            step = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        else if (lead >= 0x80)
            step = IsDBCSLeadByteEx(host.page, lead) ? 2 : 1;
        if (lead >= 0x80 && (at + step > length ||
                             MultiByteToWideChar(host.page, MB_ERR_INVALID_CHARS, text + at, static_cast<int>(step),
                                                 nullptr, 0) <= 0))
            return at;
        at += step;
    }
    return length;
}

}  // namespace

bool DriverSpeaksUtf8() { return ChosenDriverText().utf8; }

const char *UnrecognisedDriverText()
{
    const std::string &unknown = ChosenDriverText().unknown;
    return unknown.empty() ? nullptr : unknown.c_str();
}

bool ToUtf16(const char *text, std::wstring *utf16, InvalidText *invalid)
{
    const HostCodePage &host = Host();
    const size_t length = std::strlen(text);
    utf16->assign(length, L'\0');  // never more UTF-16 units than bytes
    if (length == 0)
        return true;
    const DWORD flags = host.refusesSequences() ? MB_ERR_INVALID_CHARS : 0;
    int written =
        MultiByteToWideChar(host.page, flags, text, static_cast<int>(length), utf16->data(), static_cast<int>(length));
    if (written <= 0 && host.extras && FirstInvalidSequence(text, length) == length) {
        // Valid but for the bytes the system lacks: a character at a time.
        written = 0;
        for (size_t at = 0; at < length;) {
            const auto lead = static_cast<unsigned char>(text[at]);
            const size_t step = !host.ExtraUnit(lead) && IsDBCSLeadByteEx(host.page, lead) ? 2 : 1;
            if (const wchar_t unit = host.ExtraUnit(lead))
                (*utf16)[written++] = unit;
            else
                written += MultiByteToWideChar(host.page, 0, text + at, static_cast<int>(step),
                                               utf16->data() + written, static_cast<int>(length) - written);
            at += step;
        }
    }
    if (written <= 0) {
        const size_t at = FirstInvalidSequence(text, length);
        *invalid = {host.page, static_cast<unsigned char>(text[at < length ? at : 0]), at};
        return false;
    }
    utf16->resize(static_cast<size_t>(written));
    return true;
}

namespace {

// A code page other than UTF-8 has no character beyond U+FFFF, and the system
// writes one '?' for each half of one: text with each such pair as one '?'.
bool PairsAsOneUnknown(const wchar_t *text, size_t length, std::wstring *single)
{
    size_t i = 0;
    while (i + 1 < length && !(IS_HIGH_SURROGATE(text[i]) && IS_LOW_SURROGATE(text[i + 1])))
        ++i;
    if (i + 1 >= length)
        return false;
    single->assign(text, i);
    for (; i < length; ++i) {
        const bool pair = i + 1 < length && IS_HIGH_SURROGATE(text[i]) && IS_LOW_SURROGATE(text[i + 1]);
        single->push_back(pair ? L'?' : text[i]);
        i += pair;
    }
    return true;
}

// HostFromUtf16Into for text that holds none of the extra bytes' units.
size_t HostFromUtf16Plain(const wchar_t *text, size_t length, char *hostText, bool *replaced)
{
    const HostCodePage &host = Host();
    std::wstring single;
    if (!host.utf8 && PairsAsOneUnknown(text, length, &single)) {
        const size_t written = HostFromUtf16Plain(single.data(), single.size(), hostText, replaced);
        if (replaced)
            *replaced = true;
        return written;
    }
    BOOL usedDefault = FALSE;
    int written = 0;
    if (length) {
        const int room = static_cast<int>(3 * length);
        written = host.utf8
            ? WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), hostText, room, nullptr, nullptr)
            : WideCharToMultiByte(host.page, WC_NO_BEST_FIT_CHARS, text, static_cast<int>(length), hostText, room, "?",
                                  &usedDefault);
        if (host.utf8)
            usedDefault = HasLoneSurrogate(text, length);
    }
    if (replaced)
        *replaced = usedDefault;
    return static_cast<size_t>(std::max(written, 0));
}

}  // namespace

size_t HostFromUtf16Into(const wchar_t *text, size_t length, char *hostText, bool *replaced)
{
    const HostCodePage &host = Host();
    if (!host.extras || std::none_of(text, text + length, [&](wchar_t unit) { return host.ExtraByteOf(unit); }))
        return HostFromUtf16Plain(text, length, hostText, replaced);
    // Each extra byte's unit as its byte, the text between as it converts.
    size_t written = 0, start = 0;
    bool anyReplaced = false;
    for (size_t i = 0; i <= length; ++i) {
        const unsigned char byte = i < length ? host.ExtraByteOf(text[i]) : 0;
        if (i < length && !byte)
            continue;
        bool partReplaced = false;
        written += HostFromUtf16Plain(text + start, i - start, hostText + written, &partReplaced);
        anyReplaced |= partReplaced;
        if (i < length)
            hostText[written++] = static_cast<char>(byte);
        start = i + 1;
    }
    if (replaced)
        *replaced = anyReplaced;
    return written;
}

std::string HostFromUtf16(const wchar_t *text, size_t length, bool *replaced)
{
    std::string hostText(length * 3, '\0');
    hostText.resize(HostFromUtf16Into(text, length, hostText.data(), replaced));
    return hostText;
}

size_t CutPoint(const char *text, size_t length, size_t room)
{
    if (length <= room)
        return length;
    const HostCodePage &host = Host();
    if (host.utf8) {
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        return cut;
    }
    if (!host.doubleByte)
        return room;
    size_t at = 0;
    for (;;) {
        const size_t step = IsDBCSLeadByteEx(host.page, static_cast<BYTE>(text[at])) ? 2 : 1;
        if (at + step > room)
            return at;
        at += step;
    }
}

int CopyText(char *buffer, size_t capacity, const char *text, size_t length)
{
    const size_t kept = CutPoint(text, length, capacity - 1);
    std::memcpy(buffer, text, kept);
    buffer[kept] = '\0';
    return kept < length ? IVLIB_TRUNCATED : IVLIB_OK;
}

int CopyUtf16(char *buffer, size_t capacity, const wchar_t *text, size_t length)
{
    const size_t room = capacity - 1;
    size_t i;
    if (int code; CopiedAsAscii(buffer, room, text, length, &i, &code))
        return code;
    // Each host byte takes at most two UTF-16 units, so converting 2 * left + 2
    // of them is enough to tell whether the rest fits.
    const size_t left = room - i;
    size_t take = std::min(length - i, 2 * left + 2);
    if (take < length - i && IS_HIGH_SURROGATE(text[i + take - 1]))
        --take;
    bool replaced = false;
    // A value's text converts on the stack; only a long one on the heap.
    char onStack[3 * kOnStack];
    std::string onHeap(take > kOnStack ? 3 * take : 0, '\0');
    char *rest = take > kOnStack ? onHeap.data() : onStack;
    const size_t restLength = HostFromUtf16Into(text + i, take, rest, &replaced);
    if (CopyText(buffer + i, capacity - i, rest, restLength) == IVLIB_OK && take == length - i)
        return replaced ? IVLIB_REPLACED : IVLIB_OK;
    return IVLIB_TRUNCATED;
}

namespace {

bool IsUtf8(const char *text, size_t length)
{
    return length == 0 ||
           MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(length), nullptr, 0) > 0;
}

// UTF-8 from the driver as UTF-16; false when it is not UTF-8.
bool DecodeUtf8(const char *text, size_t length, std::wstring *utf16)
{
    utf16->assign(length, L'\0');
    if (length == 0)
        return true;
    int written = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(length), utf16->data(),
                                      static_cast<int>(length));
    if (written <= 0)
        return false;
    utf16->resize(static_cast<size_t>(written));
    return true;
}

// The end of the last whole UTF-8 sequence in text (which runs on past length).
size_t Utf8Boundary(const char *text, size_t length)
{
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        --length;
    return length;
}

// A single-byte code page's byte for each UTF-16 unit (0 where it has none),
// made once by one call of the system's own conversion: converting a value
// is then a look-up a character, not two calls (under Wine, 270 ns for a
// name with two umlauts against 100 for ASCII).  WC_NO_BEST_FIT_CHARS, so
// that a unit the page lacks becomes the default '?', which no unit past
// ASCII is otherwise.
const unsigned char *SingleByteTable()
{
    static const std::unique_ptr<unsigned char[]> table = [] {
        std::unique_ptr<unsigned char[]> made(new unsigned char[0x10000]());
        std::wstring units;
        for (unsigned unit = 0x80; unit < 0x10000; ++unit)
            if (unit < 0xD800 || unit >= 0xE000)
                units += static_cast<wchar_t>(unit);
        std::string bytes(units.size(), '\0');
        BOOL usedDefault = FALSE;
        if (WideCharToMultiByte(Host().page, WC_NO_BEST_FIT_CHARS, units.data(), static_cast<int>(units.size()),
                                bytes.data(), static_cast<int>(bytes.size()), "?", &usedDefault) ==
            static_cast<int>(units.size()))
            for (size_t i = 0; i < units.size(); ++i)
                if (static_cast<unsigned char>(bytes[i]) >= 0x80)
                    made[units[i]] = static_cast<unsigned char>(bytes[i]);
        return made;
    }();
    return table.get();
}

// UTF-8 in a single-byte code page by that table, into hostText (of room for
// length bytes): the bytes written, or -1 for UTF-8 that is not (as strict
// as MB_ERR_INVALID_CHARS: no overlong form, no UTF-16 half, nothing past
// U+10FFFF).  A character the page lacks is one '?'.
int Utf8ToSingleByte(const char *text, size_t length, char *hostText, bool *replaced)
{
    const unsigned char *table = SingleByteTable();
    const auto *in = reinterpret_cast<const unsigned char *>(text);
    size_t out = 0;
    for (size_t i = 0; i < length;) {
        const unsigned lead = in[i];
        if (lead < 0x80) {
            hostText[out++] = static_cast<char>(lead);
            ++i;
            continue;
        }
        const size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        if (extra == 0 || lead > 0xF4 || i + extra >= length)
            return -1;
        unsigned code = lead & (0x3F >> extra);
        for (size_t k = 1; k <= extra; ++k) {
            if ((in[i + k] & 0xC0) != 0x80)
                return -1;
            code = code << 6 | (in[i + k] & 0x3F);
        }
        static const unsigned kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (code < kLeast[extra] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000))
            return -1;
        const unsigned char byte = code < 0x10000 ? table[code] : 0;
        hostText[out++] = byte ? static_cast<char>(byte) : '?';
        *replaced |= byte == 0;
        i += extra + 1;
    }
    return static_cast<int>(out);
}

int CopyUtf8(char *buffer, size_t capacity, const char *text, size_t length)
{
    const size_t room = capacity - 1;
    size_t i;
    if (int code; CopiedAsAscii(buffer, room, text, length, &i, &code))
        return code;
    // A host byte comes from at most four bytes of UTF-8.
    const size_t left = room - i;
    size_t take = std::min(length - i, 4 * left + 4);
    if (take < length - i)
        take = Utf8Boundary(text + i, take);
    if (Host().utf8) {
        if (!IsUtf8(text + i, take)) {
            buffer[0] = '\0';  // a UTF-8 host too gets UTF-8 only
            return kNotUtf8;
        }
        const int copied = CopyText(buffer + i, capacity - i, text + i, take);
        return copied == IVLIB_OK && take < length - i ? IVLIB_TRUNCATED : copied;
    }
    if (!Host().doubleByte) {
        char onStack[kOnStack];
        std::string onHeap(take > kOnStack ? take : 0, '\0');
        char *hostText = take > kOnStack ? onHeap.data() : onStack;
        bool replaced = false;
        const int written = Utf8ToSingleByte(text + i, take, hostText, &replaced);
        if (written < 0) {
            buffer[0] = '\0';
            return kNotUtf8;
        }
        if (CopyText(buffer + i, capacity - i, hostText, static_cast<size_t>(written)) != IVLIB_OK)
            return IVLIB_TRUNCATED;
        return replaced ? IVLIB_REPLACED : take < length - i ? IVLIB_TRUNCATED : IVLIB_OK;
    }
    // Never more UTF-16 units than bytes of UTF-8: on the stack, but for a long value.
    wchar_t onStack[kOnStack];
    std::wstring onHeap(take > kOnStack ? take : 0, L'\0');
    wchar_t *utf16 = take > kOnStack ? onHeap.data() : onStack;
    const int units = take ? MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text + i, static_cast<int>(take), utf16,
                                                 static_cast<int>(take))
                           : 0;
    if (take && units <= 0) {
        buffer[0] = '\0';
        return kNotUtf8;
    }
    const int copied = CopyUtf16(buffer + i, capacity - i, utf16, static_cast<size_t>(units));
    return copied == IVLIB_OK && take < length - i ? IVLIB_TRUNCATED : copied;
}

}  // namespace

int CopyDriverText(const char *text, size_t length, char *buffer, size_t capacity)
{
    if (DriverSpeaksUtf8())
        return CopyUtf8(buffer, capacity, text, length);
    return CopyUtf16(buffer, capacity, reinterpret_cast<const wchar_t *>(text), length / sizeof(wchar_t));
}

int HostFromDriver(const char *text, size_t length, std::string *host, bool *replaced)
{
    *replaced = false;
    if (!DriverSpeaksUtf8()) {
        *host = HostFromUtf16(reinterpret_cast<const wchar_t *>(text), length / sizeof(wchar_t), replaced);
        return IVLIB_OK;
    }
    if (Host().utf8) {
        if (!IsUtf8(text, length))
            return kNotUtf8;
        host->assign(text, length);
        return IVLIB_OK;
    }
    std::wstring utf16;
    if (!DecodeUtf8(text, length, &utf16))
        return kNotUtf8;
    *host = HostFromUtf16(utf16.data(), utf16.size(), replaced);
    return IVLIB_OK;
}

size_t WholeDriverText(const char *text, size_t length)
{
    if (!DriverSpeaksUtf8()) {
        const auto *utf16 = reinterpret_cast<const wchar_t *>(text);
        size_t units = length / sizeof(wchar_t);
        if (units && IS_HIGH_SURROGATE(utf16[units - 1]))
            --units;
        return units * sizeof(wchar_t);
    }
    size_t end = length;  // the start of the last sequence, which may lack its end
    while (end > 0 && (static_cast<unsigned char>(text[end - 1]) & 0xC0) == 0x80)
        --end;
    return end ? end - 1 : 0;
}

std::wstring Utf16FromUtf8(const char *text, size_t length)
{
    std::wstring utf16(length, L'\0');
    if (length)
        utf16.resize(static_cast<size_t>(
            MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), utf16.data(), static_cast<int>(length))));
    return utf16;
}

std::string Utf8FromUtf16(const std::wstring &text)
{
    std::string utf8(text.size() * 3, '\0');
    if (!text.empty())
        utf8.resize(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                                            utf8.data(), static_cast<int>(utf8.size()), nullptr,
                                                            nullptr)));
    return utf8;
}

std::string HostFromUtf8(const char *text, size_t length, bool *replaced)
{
    const std::wstring utf16 = Utf16FromUtf8(text, length);
    return HostFromUtf16(utf16.data(), utf16.size(), replaced);
}

}  // namespace ivlib
