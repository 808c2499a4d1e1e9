// Text for a database engine.
#include "driver_text.h"

namespace ivlib {

bool Utf16FromHost(const char *text, const char *what, std::wstring *utf16)
{
    InvalidText invalid;
    if (ToUtf16(text, utf16, &invalid))
        return true;
    Fail(Failure::NotInCodePage, what, invalid.page, invalid.byte, static_cast<unsigned>(invalid.offset));
    return false;
}

DriverText::DriverText(std::wstring text) : utf16(std::move(text))
{
    if (!DriverSpeaksUtf8() || utf16.empty())
        return;
    utf8.assign(utf16.size() * 3, '\0');
    utf8.resize(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                                        utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr)));
}

}  // namespace ivlib
