// What the engines share.
#include "engine.h"

namespace ivlib {

// SQL_MAX_DRIVER_CONNECTIONS is 0: the table is read by its size, not to an item 0.
const InfoItem kInfoItems[] = {
    {SQL_DATA_SOURCE_NAME, InfoForm::Text},      {SQL_DRIVER_NAME, InfoForm::Text},
    {SQL_DRIVER_VER, InfoForm::Text},            {SQL_ODBC_VER, InfoForm::Text},
    {SQL_DRIVER_ODBC_VER, InfoForm::Text},       {SQL_SERVER_NAME, InfoForm::Text},
    {SQL_DATABASE_NAME, InfoForm::Text},         {SQL_DBMS_NAME, InfoForm::Text},
    {SQL_DBMS_VER, InfoForm::Text},              {SQL_USER_NAME, InfoForm::Text},
    {SQL_IDENTIFIER_QUOTE_CHAR, InfoForm::Text}, {SQL_CATALOG_NAME_SEPARATOR, InfoForm::Text},
    {SQL_CATALOG_TERM, InfoForm::Text},          {SQL_SCHEMA_TERM, InfoForm::Text},
    {SQL_TABLE_TERM, InfoForm::Text},            {SQL_PROCEDURE_TERM, InfoForm::Text},
    {SQL_SEARCH_PATTERN_ESCAPE, InfoForm::Text}, {SQL_KEYWORDS, InfoForm::Text},
    {SQL_DATA_SOURCE_READ_ONLY, InfoForm::Text}, {SQL_ACCESSIBLE_TABLES, InfoForm::Text},
    {SQL_MAX_COLUMN_NAME_LEN, InfoForm::Small},  {SQL_MAX_TABLE_NAME_LEN, InfoForm::Small},
    {SQL_MAX_SCHEMA_NAME_LEN, InfoForm::Small},  {SQL_MAX_CATALOG_NAME_LEN, InfoForm::Small},
    {SQL_MAX_COLUMNS_IN_SELECT, InfoForm::Small},{SQL_MAX_CONCURRENT_ACTIVITIES, InfoForm::Small},
    {SQL_MAX_DRIVER_CONNECTIONS, InfoForm::Small},{SQL_TXN_CAPABLE, InfoForm::Small},
    {SQL_CURSOR_COMMIT_BEHAVIOR, InfoForm::Small},{SQL_IDENTIFIER_CASE, InfoForm::Small},
    {SQL_DEFAULT_TXN_ISOLATION, InfoForm::Large},{SQL_GETDATA_EXTENSIONS, InfoForm::Large},
    {SQL_MAX_STATEMENT_LEN, InfoForm::Large},    {SQL_MAX_ROW_SIZE, InfoForm::Large},
};

// Walks the table in order and hands out a pointer into the static array, so the caller neither
// frees it nor has to copy it. The type is compared as an int, so a negative number or one above
// 65535 matches no item.
const InfoItem *FindInfoItem(int type)
{
    for (const InfoItem &item : kInfoItems)
        if (item.type == type)
            return &item;
    return nullptr;
}

std::string UpperHex(const unsigned char *bytes, size_t length)
{
    static const char kDigits[] = "0123456789ABCDEF";
    // The string gets its full size here, because the loop writes by index and does not append; a
    // length of 0 gives an empty string.
    std::string hex(2 * length, '0');
    for (size_t i = 0; i < length; ++i) {
        // The high half of the byte goes first: 0x4A gives '4' from 4 and 'A' from 10. The bytes
        // must be unsigned, or one from 0x80 up could shift to a negative index.
        hex[2 * i] = kDigits[bytes[i] >> 4];
        hex[2 * i + 1] = kDigits[bytes[i] & 0xF];
    }
    return hex;
}

// Writes to shown only where it returns true; on false the caller's string is left as it was.
bool ShownByLibrary(ValueForm form, const char *value, size_t length, std::string *shown)
{
    if (form == ValueForm::Bytes) {
        *shown = UpperHex(reinterpret_cast<const unsigned char *>(value), length);
        return true;
    }
    // MariaDB's driver gives the byte 0 in UTF-16 as no characters at all.
    if (form == ValueForm::Bit && length == 0) {
        shown->assign(1, '0');
        return true;
    }
    // The length is checked before the value is read below, so that a whole unit is there to read.
    if (form != ValueForm::Bit || length != DriverUnit())
        return false;
    const unsigned bit = DriverSpeaksUtf8() ? static_cast<unsigned char>(value[0])
                                            : *reinterpret_cast<const wchar_t *>(value);
    // The digits as characters are 48 and 49, so they end here as engine text, while a raw 1 goes
    // on to become '1'.
    if (bit > 1)
        return false;
    shown->assign(1, static_cast<char>('0' + bit));
    return true;
}

}  // namespace ivlib
