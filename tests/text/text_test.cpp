// Text in the host's code page, through the real kolv32.dll and ivlib.dll.
// round_trip.sh runs this host under one code page at a time, after the
// database's own client has written its rows into the table, and checks the
// rows that this host writes with that client afterwards.
//
//   KOLV_TEXT_CONNECTION  the connection string
//   KOLV_TEXT_TABLE       the table: id, origin ('client', 'host', 'long'), body
//   KOLV_TEXT_SAMPLES     samples.txt
//   KOLV_TEXT_CODEPAGE    the code page this process must have
//   KOLV_TEXT_WINDOWS_DIR a folder as a Windows path, for an SQLite file named
//                         by a sample (SQLite only)
//   KOLV_TEXT_ANSI_DRIVER set for psqlODBC's ANSI driver
#include <windows.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "stack.h"

namespace {

struct Sample {
    unsigned codePage = 0;
    bool whole = false;                   // every character is in the code page
    std::vector<std::string> characters;  // the host's bytes, character by character
    std::string unicode;                  // UTF-8

    std::string Host() const
    {
        std::string host;
        for (const std::string &c : characters)
            host += c;
        return host;
    }
    // The longest run of whole characters in at most room bytes.
    std::string Prefix(size_t room) const
    {
        std::string prefix;
        for (const std::string &c : characters) {
            if (prefix.size() + c.size() > room)
                break;
            prefix += c;
        }
        return prefix;
    }
};

std::string Env(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

std::vector<Sample> SamplesOf(unsigned codePage)
{
    std::vector<Sample> samples;
    std::ifstream file(Env("KOLV_TEXT_SAMPLES"));
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string page, kind, bytes, hex;
        std::getline(fields, page, '\t');
        std::getline(fields, kind, '\t');
        std::getline(fields, bytes, '\t');
        Sample sample;
        std::getline(fields, sample.unicode);
        sample.codePage = static_cast<unsigned>(std::stoul(page));
        sample.whole = kind == "whole";
        std::istringstream characters(bytes);
        while (characters >> hex) {
            std::string c;
            for (size_t i = 0; i < hex.size(); i += 2)
                c += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
            sample.characters.push_back(c);
        }
        if (sample.codePage == codePage)
            samples.push_back(sample);
    }
    return samples;
}

std::wstring FromUtf8(const std::string &text)
{
    std::wstring wide(text.size(), L'\0');
    wide.resize(MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                    static_cast<int>(wide.size())));
    return wide;
}

class HostText : public ::testing::Test {
protected:
    void SetUp() override
    {
        RecordMessageBoxes(true);
        samples_ = SamplesOf(GetACP());
        table_ = Env("KOLV_TEXT_TABLE");
        ASSERT_FALSE(samples_.empty()) << "no samples for code page " << GetACP();
        ASSERT_EQ(KOLVLibInit_(), 0) << qeErrMsg();
        connection_ = KOLVConnect_(Env("KOLV_TEXT_CONNECTION").c_str());
        ASSERT_GT(connection_, 0) << qeErrMsg();
        char quote[IVLIB_INFO_CAPACITY] = "";
        ASSERT_EQ(KOLVGetODBCInfoCharBuf_(connection_, SQL_IDENTIFIER_QUOTE_CHAR, quote), IVLIB_OK) << qeErrMsg();
        quote_ = quote;
    }
    void TearDown() override
    {
        if (connection_) {
            EXPECT_EQ(KOLVDisconnect_(connection_), 0) << qeErrMsg();
        }
        EXPECT_EQ(KOLVLibTerm_(), 0) << qeErrMsg();
        TakeShownBoxes();
    }

    void Run(const std::string &sql)
    {
        int statement = KOLVExecSQL_(connection_, sql.c_str());
        EXPECT_GT(statement, 0) << qeErrMsg();
        KOLVQryFree_(statement);
    }
    // The statement of one body, on its record.
    int Body(int id)
    {
        int statement = KOLVExecSQL_(connection_, ("SELECT body FROM " + table_ + " WHERE id = " + std::to_string(id)).c_str());
        EXPECT_GT(statement, 0) << qeErrMsg();
        EXPECT_EQ(KOLVFetchNext_(statement), IVLIB_OK) << "no row " << id;
        return statement;
    }
    // Reads the value with every limit from 1 to its length + 1 given in
    // limits: the buffer holds whole characters only, nothing past the limit.
    void ExpectCutsBetweenCharacters(int statement, const Sample &sample, const std::vector<size_t> &limits)
    {
        const std::string host = sample.Host();
        for (size_t limit : limits) {
            std::vector<char> buffer(limit + 8, '#');
            int code = KOLVValCharBufLimit_(statement, 1, buffer.data(), static_cast<int>(limit));
            const std::string expected = sample.Prefix(limit - 1);
            EXPECT_EQ(std::string(buffer.data()), expected) << "limit " << limit;
            EXPECT_EQ(code, expected.size() < host.size() ? IVLIB_TRUNCATED : IVLIB_OK) << "limit " << limit;
            EXPECT_EQ(std::string(buffer.begin() + limit, buffer.end()), std::string(8, '#'))
                << "wrote past the limit " << limit;
        }
    }

    // A name as SQL writes it: in the driver's quotes (MariaDB's are `).
    std::string Quoted(const std::string &name) const { return quote_ + name + quote_; }
    // A sample within U+FFFF, for names: MariaDB's names must be, and the
    // SQLite driver turns a message with a character beyond it into its UTF-8
    // bytes one by one.
    const Sample &NameSample() const
    {
        const auto inBasicPlane = [](const Sample &sample) {
            return std::none_of(sample.unicode.begin(), sample.unicode.end(), [](char c) { return (c & 0xF8) == 0xF0; });
        };
        const auto found = std::find_if(samples_.begin(), samples_.end(), inBasicPlane);
        EXPECT_NE(found, samples_.end());
        return found == samples_.end() ? samples_[0] : *found;
    }

    std::vector<Sample> samples_;
    std::string table_, quote_;
    int connection_ = 0;
};

TEST_F(HostText, TheProcessHasTheCodePageOfItsLocale)
{
    EXPECT_EQ(GetACP(), std::stoul(Env("KOLV_TEXT_CODEPAGE")));
}

TEST_F(HostText, TheClientsTextArrivesInTheHostsCodePage)
{
    int statement = KOLVExecSQL_(connection_, ("SELECT body FROM " + table_ + " WHERE origin = 'client' ORDER BY id").c_str());
    ASSERT_GT(statement, 0) << qeErrMsg();
    for (const Sample &sample : samples_) {
        ASSERT_EQ(KOLVFetchNext_(statement), IVLIB_OK);
        char buffer[1024];
        EXPECT_EQ(KOLVValCharBufLimit_(statement, 1, buffer, sizeof buffer), sample.whole ? IVLIB_OK : IVLIB_REPLACED)
            << sample.unicode << (sample.whole ? "" : ": a character the code page lacks is a notice of its own");
        EXPECT_EQ(std::string(buffer), sample.Host()) << sample.unicode << ": no look-alikes, only '?'";
    }
    EXPECT_EQ(KOLVFetchNext_(statement), IVLIB_NO_MORE_RECORDS);
    KOLVQryFree_(statement);
}

TEST_F(HostText, CutsFallBetweenCharacters)
{
    for (size_t i = 0; i < samples_.size(); ++i) {
        const Sample &sample = samples_[i];
        if (!sample.whole)
            continue;
        std::vector<size_t> limits;
        for (size_t limit = 1; limit <= sample.Host().size() + 1; ++limit)
            limits.push_back(limit);
        int statement = Body(static_cast<int>(i + 1));
        ExpectCutsBetweenCharacters(statement, sample, limits);
        KOLVQryFree_(statement);
    }
}

TEST_F(HostText, HostTextIsStoredAsUnicode)
{
    // round_trip.sh reads these rows with the database's own client.
    for (size_t i = 0; i < samples_.size(); ++i) {
        if (samples_[i].whole)
            Run("INSERT INTO " + table_ + " VALUES (" + std::to_string(101 + i) + ", 'host', '" + samples_[i].Host() + "')");
    }
}

TEST_F(HostText, LongTextIsReadAloneAndCutBetweenCharactersToo)
{
    // Longer than the library's fetch blocks hold, so each value is read alone.
    constexpr int kRepeats = 40;
    for (size_t i = 0; i < samples_.size(); ++i) {
        if (!samples_[i].whole)
            continue;
        Sample repeated = samples_[i];
        repeated.characters.clear();
        for (int r = 0; r < kRepeats; ++r)
            repeated.characters.insert(repeated.characters.end(), samples_[i].characters.begin(), samples_[i].characters.end());
        const int id = static_cast<int>(201 + i);
        Run("INSERT INTO " + table_ + " VALUES (" + std::to_string(id) + ", 'long', '" + repeated.Host() + "')");
        const size_t length = repeated.Host().size();
        std::vector<size_t> limits;
        for (size_t limit = 1; limit <= 40; ++limit)
            limits.push_back(limit);
        for (size_t limit = 250; limit <= 262; ++limit)
            limits.push_back(limit);
        for (size_t limit = length - 4; limit <= length + 2; ++limit)
            limits.push_back(limit);
        int statement = Body(id);
        ExpectCutsBetweenCharacters(statement, repeated, limits);
        KOLVQryFree_(statement);
    }
}

TEST_F(HostText, NamesAndErrorTextsAreInTheHostsCodePage)
{
    const std::string host = NameSample().Host();
    int statement = KOLVExecSQL_(connection_, ("SELECT 1 AS " + Quoted(host)).c_str());
    ASSERT_GT(statement, 0) << qeErrMsg();
    char name[IVLIB_NAME_CAPACITY];
    EXPECT_EQ(KOLVColNameBuf_(1, 0, statement, name), IVLIB_OK);
    EXPECT_EQ(std::string(name), host);
    KOLVQryFree_(statement);

    EXPECT_EQ(KOLVExecSQL_(connection_, ("SELECT * FROM " + Quoted(host)).c_str()), 0);
    const std::string error = qeErrMsg();
    EXPECT_NE(error.find(host), std::string::npos) << "the driver's text names the table: " << error;
}

TEST_F(HostText, CatalogAnswersAreInTheHostsCodePage)
{
    // Read whole when they execute, unlike results of SQL.  The table's name
    // is this test's own: the code pages' runs share a PostgreSQL database.
    const std::string host = table_ + "_" + NameSample().Host();
    const std::string table = Quoted(host);
    Run("DROP TABLE IF EXISTS " + table);
    Run("CREATE TABLE " + table + " (a INTEGER)");
    int tables = KOLVTables_(connection_, host.c_str());
    ASSERT_GT(tables, 0) << qeErrMsg();
    ASSERT_EQ(KOLVFetchNext_(tables), IVLIB_OK) << "the pattern finds the table";
    char name[256];
    EXPECT_EQ(KOLVValCharBuf_(tables, 3, name), IVLIB_OK);  // TABLE_NAME
    EXPECT_EQ(std::string(name), host);
    KOLVQryFree_(tables);
    Run("DROP TABLE " + table);
}

// Bytes that form no character of the host's code page, each where a host
// may put it: after a text, before a quote, at the end of everything.
struct Malformed {
    unsigned codePage;
    const char *bytes;
    const char *what;
    bool atEnd;  // nothing follows the bytes
};
const Malformed kMalformed[] = {
    {932, "\x82'", "a lead byte before a quote", false},
    {932, "\x82", "a lead byte at the end", true},
    {932, "\x81\x7F", "a lead byte before a byte that trails none", false},
    {65001, "\xC3'", "a cut sequence before a quote", false},
    {65001, "\xC0\xA7", "an overlong quote", false},
    {65001, "\xED\xA0\x80", "a UTF-16 half", false},
    {65001, "\xF4\x90\x80\x80", "past U+10FFFF", false},
    {65001, "\x80", "a lone trail byte", false},
    {65001, "\xE2\x80", "a cut sequence at the end", true},
};

TEST_F(HostText, BytesThatAreNoCharacterAreRefusedWithTheirOffsetAndNothingRuns)
{
    const std::string insert = "INSERT INTO " + table_ + " VALUES (900, 'bad', 'A";
    // Each text a host passes, with the bytes at offset 'at' of it.
    struct Entry {
        const char *name;
        std::function<int(const std::string &)> call;
        std::string before;
    };
    const Entry entries[] = {
        {"SQL text", [&](const std::string &t) { return KOLVExecSQL_(connection_, t.c_str()); }, insert},
        {"SQL text", [&](const std::string &t) { return KOLVQryAllocate_(connection_, t.c_str()); }, insert},
        {"table pattern", [&](const std::string &t) { return KOLVTables_(connection_, t.c_str()); }, "t"},
        {"table pattern", [&](const std::string &t) { return KOLVColumns_(connection_, t.c_str()); }, "t"},
        {"connection string", [&](const std::string &t) { return KOLVConnect_(t.c_str()); },
         Env("KOLV_TEXT_CONNECTION") + ";Description="},
    };
    int cases = 0;
    for (const Malformed &bad : kMalformed) {
        if (bad.codePage != GetACP())
            continue;
        for (const Entry &entry : entries) {
            ++cases;
            const std::string text = entry.before + bad.bytes + (bad.atEnd || entry.before != insert ? "" : "')");
            EXPECT_EQ(entry.call(text), 0) << entry.name << ", " << bad.what;
            const std::string error = qeErrMsg();
            const std::string offset = "offset " + std::to_string(entry.before.size()) + " ";
            EXPECT_NE(error.find("the " + std::string(entry.name) + " is not text of code page " +
                                 std::to_string(GetACP())), std::string::npos) << bad.what << ": " << error;
            EXPECT_NE(error.find(offset), std::string::npos) << bad.what << ": " << error;
        }
    }
    TakeShownBoxes();
    int statement = KOLVExecSQL_(connection_, ("SELECT COUNT(*) FROM " + table_ + " WHERE id = 900").c_str());
    ASSERT_GT(statement, 0) << qeErrMsg();
    ASSERT_EQ(KOLVFetchNext_(statement), IVLIB_OK);
    char count[16] = "";
    KOLVValCharBuf_(statement, 1, count);
    EXPECT_STREQ(count, "0") << "nothing of a refused statement ran";
    KOLVQryFree_(statement);
    if (cases == 0)
        GTEST_SKIP() << "every byte is a character of code page " << GetACP();
}

// Single bytes that Windows' code page maps to a character, however rare:
// stored and read back as they are, and the text around them.
TEST_F(HostText, BytesThatTheCodePageDefinesPassAsTheyAre)
{
    const struct {
        unsigned codePage;
        std::string bytes;
        const char *what;
    } rare[] = {
        // Windows: U+0081, U+008D, U+008F, U+0090 and U+009D.
        {1252, "\x81\x8D\x8F\x90\x9D", "the five that 1252 leaves to C1 controls"},
        // Windows: U+F8F0 to U+F8F3 (Wine's table lacks them); then a
        // half-width katakana and a double-byte character.
        {932, "\xA0\xFD\xFE\xFF\xB1\x82\xA0\xFF", "the four that 932 maps to private use"},
    };
    int cases = 0;
    for (const auto &c : rare) {
        if (c.codePage != GetACP())
            continue;
        ++cases;
        SCOPED_TRACE(c.what);
        Run("INSERT INTO " + table_ + " VALUES (901, 'rare', 'A" + c.bytes + "')");
        int statement = Body(901);
        char buffer[32] = "";
        EXPECT_EQ(KOLVValCharBuf_(statement, 1, buffer), IVLIB_OK) << qeErrMsg();
        EXPECT_EQ(std::string(buffer), "A" + c.bytes);
        KOLVQryFree_(statement);
        Run("DELETE FROM " + table_ + " WHERE id = 901");
    }
    if (cases == 0)
        GTEST_SKIP() << "no rare bytes of code page " << GetACP() << " to try";
}

TEST_F(HostText, AWindowsPathNamesTheUnixFile)
{
    const std::string folder = Env("KOLV_TEXT_WINDOWS_DIR");
    if (folder.empty())
        GTEST_SKIP() << "the file keys are SQLite's";
    if (Env("IVLIB_DRIVER_TEXT") == "utf16")
        GTEST_SKIP() << "the Unix driver manager cuts each character past ASCII of a UTF-16 connection string to a byte";
    const Sample &sample = samples_[0];
    const std::string file = folder + "\\" + sample.Host() + ".db";
    int connection = KOLVConnect_(("DRIVER={SQLite3};Database=" + file).c_str());
    ASSERT_GT(connection, 0) << qeErrMsg();
    KOLVQryFree_(KOLVExecSQL_(connection, "CREATE TABLE IF NOT EXISTS here (a INTEGER)"));
    EXPECT_EQ(KOLVDisconnect_(connection), 0);
    const std::wstring wide = FromUtf8(sample.unicode);
    std::wstring wideFolder(folder.begin(), folder.end());
    EXPECT_NE(GetFileAttributesW((wideFolder + L"\\" + wide + L".db").c_str()), INVALID_FILE_ATTRIBUTES)
        << "the SQLite file is where the Windows path points, under its Unicode name";
}

TEST_F(HostText, AnAnsiDriverWhose8BitTextIsNotUtf8NamesTheRemedy)
{
    if (Env("KOLV_TEXT_ANSI_DRIVER").empty())
        GTEST_SKIP() << "psqlODBC's ANSI driver only";
    Run("SET client_encoding TO 'LATIN1'");
    int statement = KOLVExecSQL_(connection_, "SELECT chr(252) AS u");
    ASSERT_GT(statement, 0) << qeErrMsg();
    ASSERT_EQ(KOLVFetchNext_(statement), IVLIB_OK);
    char buffer[64] = "";
    EXPECT_EQ(KOLVValCharBuf_(statement, 1, buffer), IVLIB_ERR_DATABASE) << "never garbage: " << buffer;
    EXPECT_NE(std::string(qeErrMsg()).find("PostgreSQL Unicode"), std::string::npos) << qeErrMsg();
    KOLVQryFree_(statement);
}

}  // namespace
