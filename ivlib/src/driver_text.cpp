// Text for a database engine.
#include "driver_text.h"

namespace ivlib {

// Converts host text to UTF-16, and to UTF-8 where the driver speaks it; a failed conversion
// reports the code page, byte and offset.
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
    if (DriverSpeaksUtf8())
        utf8 = Utf8FromUtf16(utf16);
}

}  // namespace ivlib
