/*
 * Turns records into text (an aligned table, CSV, TSV, JSON lines or one value a line) and
 * delivers it to standard output or a file. MakePrinter picks a Printer, which takes Begin with
 * the column names, Add for each record and End with the count, and hands finished lines to
 * Output. Output gathers them in one buffer, sent on when it would overflow, before an error
 * message, on a redirect and at destruction. A printer holds a reference to its Output, which must
 * therefore outlive it. Widths are counted in terminal columns, by functions the line editor's
 * drawing relies on too.
 */
#include "output.h"

#include <windows.h>

#include <algorithm>
#include <cctype>

#include "utf8proc.h"

namespace {

// Output::Write never lets the buffer grow past this; a single piece of this size or more that
// does not fit goes to the handle directly.
constexpr size_t kBufferBytes = 256 * 1024;

// false, with GetLastError, when the handle takes no more.
bool WriteHandle(void *handle, const char *text, size_t length)
{
    while (length > 0) {
        DWORD written = 0;
        // WriteFile counts in a DWORD, so a longer text goes in pieces of at most 1 GiB; a plain
        // cast of a 5 GiB length would keep only its low 32 bits.
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(length, 1 << 30));
        if (!WriteFile(static_cast<HANDLE>(handle), text, piece, &written, nullptr))
            return false;
        // A success that wrote nothing would repeat this loop forever. It is reported as
        // ERROR_NO_DATA, which WriteAll takes for a reader that has gone when the target is
        // standard output.
        if (written == 0) {
            SetLastError(ERROR_NO_DATA);
            return false;
        }
        text += written;
        length -= written;
    }
    return true;
}

// The system's text for an error code, or "error N" when it has none.
std::string SystemText(DWORD code)
{
    char text[256] = "";
    // Some system messages hold placeholders such as %1; no arguments are passed here, so they
    // must be left unexpanded.
    if (!FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                        sizeof text, nullptr))
        return "error " + std::to_string(code);
    // System messages end with a full stop and a line end, stripped here so that the text can
    // stand inside a longer message.
    std::string message = text;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message;
}

// --- aligned table ------------------------------------------------------------
// Widths come from the names and the first records (at most kLookahead, or
// kLookaheadBytes of text); a later, wider value widens only its own line.
// A value's lines are stacked in its column, each but the last marked with
// '+' after it, as psql does.
//
// Widths are the columns a terminal shows; numbers stand right-aligned, as
// psql has them.
//
//   id | note
//   ---+-------
//    1 | one   +
//      | two
//   12 | three
class TablePrinter : public Printer {
public:
    TablePrinter(Output &out, const std::string &nullText, bool headers)
        : out_(out), nullText_(nullText), headers_(headers)
    {
    }

    // Resets all that belongs to one result, so that a printer can be used for another. Without
    // headers the widths start at 0 and come from the values alone.
    void Begin(const std::vector<std::string> &names) override
    {
        names_ = names;
        widths_.assign(names.size(), 0);
        for (size_t c = 0; c < names.size(); ++c)
            widths_[c] = headers_ ? DisplayWidth(names[c]) : 0;
        held_.clear();
        heldBytes_ = 0;
        started_ = false;
    }
    void Add(const Record &record) override
    {
        // Once the widths are fixed, records go straight out and none are held, so memory stays
        // bounded however long the result is.
        if (started_) {
            Print(record);
            return;
        }
        held_.push_back(record);
        for (const Field &field : record)
            heldBytes_ += field.text.size();
        // The record that reaches a limit is already held, so it still counts towards the widths:
        // the 1000th record is measured, the 1001st is not.
        if (held_.size() >= kLookahead || heldBytes_ >= kLookaheadBytes)
            Start();
    }
    void End(size_t records) override
    {
        // A result below both limits is still held whole here. One without records also passes
        // through Start, so its names and rule are printed above "(0 rows)".
        if (!started_)
            Start();
        if (headers_)  // without them, the records alone (psql's -t)
            out_.Write("(" + std::to_string(records) + (records == 1 ? " row)\n" : " rows)\n"));
    }

private:
    static constexpr size_t kLookahead = 1000, kLookaheadBytes = 1 << 20;
    // Stands in for the missing lines of a shorter column. Print binds a reference to it, so it
    // has to be an object that lasts, not a temporary.
    inline static const std::string kNoLine;

    Output &out_;
    std::string nullText_;
    bool headers_;
    std::vector<std::string> names_;
    std::vector<size_t> widths_;
    std::vector<Record> held_;
    size_t heldBytes_ = 0;
    bool started_ = false;
    std::string line_;
    std::vector<std::vector<std::string>> lines_;  // of each column, the record's lines
    std::vector<bool> right_;  // a column typed by its values that holds numbers

    // Returns a reference into the record or to nullText_, so the result must not be kept longer
    // than the record.
    const std::string &Shown(const Field &field) const { return field.null ? nullText_ : field.text; }

    // Gives at least one line, even for an empty text: "a\r\nb" gives "a" and "b", and "a\n" gives
    // "a" and an empty line. Print relies on this for a height of at least 1.
    static void Split(const std::string &text, std::vector<std::string> *lines)
    {
        lines->clear();
        size_t at = 0;
        for (;;) {
            size_t end = text.find('\n', at);
            std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines->push_back(std::move(line));
            if (end == std::string::npos)
                return;
            at = end + 1;
        }
    }

    // A number as SQLite writes one: a sign, digits, a fraction, an exponent.
    static bool IsNumber(const std::string &text)
    {
        size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
        const size_t digits = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
            ++i;
        if (i < text.size() && text[i] == '.')
            for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));)
                ++i;
        // At least one digit must stand before or after the point: "5." and ".5" pass, while "-",
        // "." and "-." do not.
        if (i == digits || (i == digits + 1 && text[digits] == '.'))
            return false;
        if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
            // Steps over the e and a sign if there is one. In "1e+20" i goes from 1 to 3, where
            // the digits must begin; "1e" has none and is refused.
            i += i + 1 < text.size() && (text[i + 1] == '-' || text[i + 1] == '+') ? 2 : 1;
            const size_t exponent = i;
            while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
                ++i;
            if (i == exponent)
                return false;
        }
        // Anything left over, such as the unit in "12 kg", makes it a text.
        return i == text.size();
    }

    // Ends the lookahead: settles alignment and widths from the held records, prints names and
    // rule, then the held records. Alignment and widths must both be final before the first Print,
    // as lines already written cannot be changed.
    void Start()
    {
        started_ = true;
        // A column typed by its values stands right where all it holds so far are numbers.
        right_.assign(widths_.size(), false);
        for (size_t c = 0; c < widths_.size(); ++c) {
            // With no records there is nothing to judge by, and the column stays left-aligned.
            // NULL does not count against a column, but an empty text, or a record too short to
            // have the column, does.
            bool numbers = !held_.empty();
            for (const Record &record : held_)
                numbers = numbers && c < record.size() && record[c].typedByValue &&
                          (record[c].null || (!record[c].text.empty() && IsNumber(record[c].text)));
            right_[c] = numbers;
        }
        std::vector<std::string> lines;
        for (const Record &record : held_)
            for (size_t c = 0; c < record.size() && c < widths_.size(); ++c) {
                // Each line of a value is measured by itself, since the lines are stacked:
                // "one\ntwo" needs 3 columns, not 7. The null text counts as well.
                Split(Shown(record[c]), &lines);
                for (const std::string &line : lines)
                    widths_[c] = std::max(widths_[c], DisplayWidth(line));
            }
        if (!headers_)
            return PrintHeld();
        Record header;
        for (const std::string &name : names_)
            header.push_back({name});
        // The names go through Print like a record, so a name with line ends is stacked too. The
        // false keeps them left-aligned, even over a column of numbers.
        Print(header, false);
        std::string rule;
        // "-+-" is as wide as the " | " between values, so the crosses stand under the bars:
        // widths 2 and 5 give ---+------.
        for (size_t c = 0; c < widths_.size(); ++c)
            rule += (c ? "-+-" : "") + std::string(widths_[c], '-');
        out_.Write(rule + "\n");
        PrintHeld();
    }

    void PrintHeld()
    {
        for (const Record &record : held_)
            Print(record);
        // clear alone would keep the vector's storage for the rest of a long result.
        held_.clear();
        held_.shrink_to_fit();
    }

    // Writes one record as as many output lines as its tallest value has. Fields beyond the known
    // columns are left out, and a short record ends early. nullsShown is false only for the names.
    void Print(const Record &record, bool nullsShown = true)
    {
        const size_t columns = std::min(record.size(), widths_.size());
        lines_.resize(columns);
        size_t height = 1;
        for (size_t c = 0; c < columns; ++c) {
            Split(nullsShown ? Shown(record[c]) : record[c].text, &lines_[c]);
            height = std::max(height, lines_[c].size());
        }
        for (size_t k = 0; k < height; ++k) {
            line_.clear();
            for (size_t c = 0; c < columns; ++c) {
                const std::string &piece = k < lines_[c].size() ? lines_[c][k] : kNoLine;
                const bool continues = k + 1 < lines_[c].size();
                const size_t shown = DisplayWidth(piece);
                // A value wider than its column gets no padding; the test also keeps the unsigned
                // subtraction from wrapping. Only this line is pushed to the right.
                size_t pad = widths_[c] > shown ? widths_[c] - shown : 0;
                // For numbers the padding goes in front, and pad is set to 0 so that it is not
                // added again behind. right_ was settled by the first records, so a later text in
                // such a column stands right as well.
                if (nullsShown && (record[c].number || right_[c]) && !record[c].null) {
                    line_.append(pad, ' ');
                    pad = 0;
                }
                line_ += piece;
                // Both separators are three columns wide, so a continuation mark does not shift
                // the next column. The last column is padded only when a '+' must follow, which
                // spares ordinary lines the trailing blanks.
                if (c + 1 < columns) {
                    line_.append(pad, ' ');
                    line_ += continues ? "+| " : " | ";
                } else if (continues) {
                    line_.append(pad, ' ');
                    line_ += '+';
                }
            }
            line_ += '\n';
            out_.Write(line_);
        }
    }
};

// A printer of one line a record, which it builds in line_ and ends with its
// line end: CSV, TSV and JSON lines.
class LinePrinter : public Printer {
public:
    void End(size_t) override {}

protected:
    LinePrinter(Output &out, const std::string &nullText, const char *lineEnd)
        : out_(out), nullText_(nullText), lineEnd_(lineEnd)
    {
    }
    // Leaves line_ as it is after writing; each Begin or Add that builds a line has to start it
    // afresh.
    void Finish()
    {
        line_ += lineEnd_;
        out_.Write(line_);
    }

    Output &out_;
    std::string nullText_, line_;
    const char *lineEnd_;
};

// --- CSV (RFC 4180) ---------------------------------------------------------------
// A header record, CRLF line ends, quotes where a field needs them.  An empty
// text is "", SQL NULL the null text (by default nothing), so that the two
// stay apart.
class CsvPrinter : public LinePrinter {
public:
    CsvPrinter(Output &out, const std::string &nullText, bool headers)
        : LinePrinter(out, nullText, "\r\n"), headers_(headers)
    {
    }
    void Begin(const std::vector<std::string> &names) override
    {
        if (!headers_)
            return;
        line_.clear();
        for (size_t c = 0; c < names.size(); ++c)
            Append(c, names[c], false);
        Finish();
    }
    void Add(const Record &record) override
    {
        line_.clear();
        // Only a real value asks for quotes when empty. With an empty null text, the record NULL,
        // empty text, a becomes ,"",a and a reader can tell the first two apart.
        for (size_t c = 0; c < record.size(); ++c)
            record[c].null ? Append(c, nullText_, false) : Append(c, record[c].text, true);
        Finish();
    }

private:
    bool headers_;

    // One pass over the text: find_first_of would search the set once per character.
    static bool NeedsQuotes(const std::string &text)
    {
        for (char c : text)
            if (c == ',' || c == '"' || c == '\r' || c == '\n')
                return true;
        return false;
    }
    // Adds one field, with a comma before all but the first. A quote inside a quoted field is
    // doubled: a"b becomes "a""b".
    void Append(size_t column, const std::string &text, bool quoteEmpty)
    {
        if (column)
            line_ += ',';
        if (!NeedsQuotes(text) && !(quoteEmpty && text.empty())) {
            line_ += text;
            return;
        }
        line_ += '"';
        for (char c : text) {
            if (c == '"')
                line_ += '"';
            line_ += c;
        }
        line_ += '"';
    }
};

// --- TSV ---------------------------------------------------------------------------
// One record a line, fields between tabs; a tab, line end or backslash in a
// value is written \t, \n, \r, \\, so that every record stays one line.
class TsvPrinter : public LinePrinter {
public:
    TsvPrinter(Output &out, const std::string &nullText, bool headers)
        : LinePrinter(out, nullText, "\n"), headers_(headers)
    {
    }
    void Begin(const std::vector<std::string> &names) override
    {
        if (!headers_)
            return;
        line_.clear();
        for (size_t c = 0; c < names.size(); ++c)
            Append(c, names[c]);
        Finish();
    }
    void Add(const Record &record) override
    {
        line_.clear();
        for (size_t c = 0; c < record.size(); ++c) {
            // The null text skips the escaping that values get. A value that itself reads \N is
            // written \\N, so it cannot be mistaken for a null text of \N.
            if (record[c].null)
                line_ += (c ? "\t" : "") + nullText_;  // as given: \N stays \N
            else
                Append(c, record[c].text);
        }
        Finish();
    }

private:
    bool headers_;

    void Append(size_t column, const std::string &text)
    {
        if (column)
            line_ += '\t';
        for (char c : text) {
            switch (c) {
            case '\t': line_ += "\\t"; break;
            case '\n': line_ += "\\n"; break;
            case '\r': line_ += "\\r"; break;
            case '\\': line_ += "\\\\"; break;
            default: line_ += c;
            }
        }
    }
};

// --- JSON lines ------------------------------------------------------------------
// One object a record, named by the columns; SQL NULL is null, a number of
// a numeric column is bare, everything else a string.
class JsonPrinter : public LinePrinter {
public:
    explicit JsonPrinter(Output &out) : LinePrinter(out, "", "\n") {}
    void Begin(const std::vector<std::string> &names) override
    {
        // Names are quoted once, colon included, so that Add only has to copy them for each
        // record.
        keys_.clear();
        for (const std::string &name : names) {
            std::string key;
            Quote(name, &key);
            keys_.push_back(key + ":");
        }
    }
    void Add(const Record &record) override
    {
        line_ = "{";
        // A field without a key could not be written as a member, so fields beyond the names are
        // left out.
        for (size_t c = 0; c < record.size() && c < keys_.size(); ++c) {
            if (c)
                line_ += ',';
            line_ += keys_[c];
            // A value goes bare only if its field is marked as a number and its text fits JSON's
            // grammar. Something like ".5" or "Inf" in a numeric column is quoted instead, which
            // keeps the line valid JSON.
            if (record[c].null)
                line_ += "null";
            else if (record[c].number && IsJsonNumber(record[c].text))
                line_ += record[c].text;
            else
                Quote(record[c].text, &line_);
        }
        line_ += '}';
        Finish();
    }

private:
    std::vector<std::string> keys_;

    // Appends to out without clearing it, so it serves both for building a key and for adding to a
    // line.
    static void Quote(const std::string &text, std::string *out)
    {
        static const char kHex[] = "0123456789abcdef";
        *out += '"';
        // Unsigned, so that the bytes of a UTF-8 sequence are 0x80 and above and pass through
        // unchanged; as negative values they would fall into the control character branch.
        for (unsigned char c : text) {
            switch (c) {
            case '"': *out += "\\\""; break;
            case '\\': *out += "\\\\"; break;
            case '\n': *out += "\\n"; break;
            case '\r': *out += "\\r"; break;
            case '\t': *out += "\\t"; break;
            default:
                if (c < 0x20) {
                    *out += "\\u00";
                    *out += kHex[c >> 4];
                    *out += kHex[c & 0xF];
                } else {
                    *out += static_cast<char>(c);
                }
            }
        }
        *out += '"';
    }
    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    static bool IsJsonNumber(const std::string &text)
    {
        size_t i = 0, n = text.size();
        // Moves i past a run of digits and returns its length, so that 0 tells the caller that a
        // required digit is missing.
        auto digits = [&] {
            const size_t from = i;
            while (i < n && text[i] >= '0' && text[i] <= '9')
                ++i;
            return i - from;
        };
        if (i < n && text[i] == '-')
            ++i;
        const size_t start = i;
        const size_t whole = digits();
        // A leading zero must stand alone: "0" and "-0.5" pass, "007" does not. start lies after
        // the sign, so "-07" is refused as well.
        if (whole == 0 || (whole > 1 && text[start] == '0'))
            return false;
        if (i < n && text[i] == '.') {
            ++i;
            if (digits() == 0)
                return false;
        }
        if (i < n && (text[i] == 'e' || text[i] == 'E')) {
            ++i;
            if (i < n && (text[i] == '+' || text[i] == '-'))
                ++i;
            if (digits() == 0)
                return false;
        }
        return i == n;
    }
};

// --- one value a line ----------------------------------------------------------------
// psql's expanded form: a rule for each record, then each column's name and
// value; a value's further lines stand under its first.
//
//   -[ RECORD 1 ]-----
//   id   | 1
//   note | one
//        | two
class ExpandedPrinter : public Printer {
public:
    ExpandedPrinter(Output &out, const std::string &nullText) : out_(out), nullText_(nullText) {}
    void Begin(const std::vector<std::string> &names) override
    {
        names_ = names;
        width_ = 0;
        for (const std::string &name : names)
            width_ = std::max(width_, DisplayWidth(name));
        number_ = 0;
    }
    void Add(const Record &record) override
    {
        line_ = "-[ RECORD " + std::to_string(++number_) + " ]";
        // The rule is meant to reach as far as name, separator and widest value. With names 4 wide
        // and a value of 20 that is 27 columns; "-[ RECORD 1 ]" takes 13, so 14 dashes follow. A
        // heading that is already long enough still gets one.
        const size_t rule = width_ + 3 + Widest(record);
        const size_t shown = DisplayWidth(line_);
        line_.append(rule > shown ? rule - shown : 1, '-');
        line_ += '\n';
        for (size_t c = 0; c < record.size() && c < names_.size(); ++c) {
            const std::string &value = record[c].null ? nullText_ : record[c].text;
            size_t at = 0;
            // Runs at least once, so an empty value still shows its name. From the second line on
            // the name is blank, and its padding keeps the bars in one column.
            for (bool first = true;; first = false) {
                const size_t end = value.find('\n', at);
                const std::string &name = first ? names_[c] : kNoName;
                line_ += name;
                // width_ is the widest of these names, so the subtraction cannot go below zero.
                line_.append(width_ - DisplayWidth(name), ' ');
                line_ += " | ";
                line_.append(value, at, end == std::string::npos ? std::string::npos : end - at);
                line_ += '\n';
                if (end == std::string::npos)
                    break;
                at = end + 1;
            }
        }
        out_.Write(line_);
    }
    void End(size_t records) override
    {
        // Records carry their own numbers in this form, so a count is written only when there are
        // none to show.
        if (records == 0)
            out_.Write("(0 rows)\n");
    }

private:
    inline static const std::string kNoName;
    Output &out_;
    std::string nullText_, line_;
    std::vector<std::string> names_;
    size_t width_ = 0, number_ = 0;

    size_t Widest(const Record &record) const
    {
        size_t widest = 0;
        for (const Field &field : record)
            widest = std::max(widest, DisplayWidth(field.null ? nullText_ : field.text));
        return widest;
    }
};


}  // namespace

Output::Output() : out_(GetStdHandle(STD_OUTPUT_HANDLE)), err_(GetStdHandle(STD_ERROR_HANDLE))
{
    // Write keeps the buffer within this size, so appending does not have to reallocate.
    buffer_.reserve(kBufferBytes);
}

Output::~Output()
{
    std::string ignored;
    // An empty path flushes, closes a file if one is open and returns before error could be set.
    // The standard handles are left open.
    Redirect("", &ignored);
}

void Output::WriteAll(const char *text, size_t length)
{
    // After a failed write later text is dropped without another attempt, so printers need not
    // check each write. failure_ keeps its message until Redirect clears it.
    if (closed_ || !failure_.empty() || length == 0)
        return;
    if (WriteHandle(file_ ? file_ : out_, text, length))
        return;
    // Read at once, before another system call can replace it.
    const DWORD code = GetLastError();
    // A reader that stops early, as when output is piped to a program that quits, is an ordinary
    // end and not a failure. For a file the same codes do count as one.
    if (!file_ && (code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED))
        closed_ = true;
    else
        failure_ = SystemText(code);
}

void Output::Write(const char *text, size_t length)
{
    if (buffer_.size() + length > kBufferBytes) {
        // What is buffered must go out first, or a large piece written directly would overtake it.
        // With 200 KiB held, a piece of 100 KiB causes a flush and is then buffered; one of 300
        // KiB is written directly.
        Flush();
        if (length >= kBufferBytes) {
            WriteAll(text, length);
            return;
        }
    }
    buffer_.append(text, length);
}

void Output::Flush()
{
    WriteAll(buffer_.data(), buffer_.size());
    // Cleared even if the write failed, so the same text is not tried twice.
    buffer_.clear();
}

void Output::Error(const std::string &message)
{
    // Records written before the error must appear before it when both streams lead to the same
    // console.
    Flush();
    const std::string line = message + "\n";
    WriteHandle(err_, line.data(), line.size());
}

bool Output::showsProgress() const
{
    DWORD mode;
    // Progress needs a console to show on, and records that go elsewhere: on the same console its
    // carriage returns would overwrite them. mode is only there because the call demands it.
    return GetConsoleMode(static_cast<HANDLE>(err_), &mode) &&
           (file_ || !GetConsoleMode(static_cast<HANDLE>(out_), &mode));
}

void Output::Progress(const std::string &text)
{
    // Rewrites the same console line. After "12000 rows" the text "done" is followed by 6 blanks
    // to cover the rest, then written again to leave the cursor behind it. An empty text wipes the
    // line. Lengths are in bytes, which equal columns for ASCII.
    std::string line = "\r" + text;
    if (text.size() < progressShown_)
        line += std::string(progressShown_ - text.size(), ' ') + "\r" + text;
    progressShown_ = text.size();
    WriteHandle(err_, line.data(), line.size());
}

bool Output::Redirect(const std::string &path, std::string *error)
{
    // Buffered text belongs to the old target and has to leave before the handle changes.
    Flush();
    if (file_) {
        CloseHandle(static_cast<HANDLE>(file_));
        // WriteAll falls back to standard output when this is null, so that is where output goes
        // if the new file cannot be opened.
        file_ = nullptr;
    }
    failure_.clear();
    if (path.empty())
        return true;
    // UTF-8 never needs more UTF-16 units than it has bytes, so this size plus one for the
    // terminator suffices. The -1 below makes the conversion include that terminator.
    std::wstring wide(path.size() + 1, L'\0');
    wide.resize(MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, &wide[0], static_cast<int>(wide.size())));
    // An existing file is emptied; others may read it while it is being written.
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (wide.empty() || file == INVALID_HANDLE_VALUE) {
        *error = "cannot write " + path + ": " + SystemText(GetLastError());
        return false;
    }
    file_ = file;
    return true;
}

// ModeNamed and ModeNames both read this table, so a mode added here is accepted and listed at
// once. MakePrinter needs a case of its own for it, or it prints as a table. The 1000 in the first
// text repeats TablePrinter's kLookahead and has to change with it.
const ModeName kModes[] = {
    {"table", Mode::Table, "an aligned table with a row count (the default); its widths\n"
                           "                      come from the first 1000 records"},
    {"csv", Mode::Csv, "CSV (RFC 4180): a header, CRLF line ends, an empty text as\n"
                       "                      \"\", NULL as nothing"},
    {"tsv", Mode::Tsv, "tab-separated, with \\t \\n \\r \\\\ in values"},
    {"json", Mode::Json, "JSON lines: an object a record, NULL as null"},
    {"line", Mode::Line, "one value a line, each record under a rule (psql's \\x)"},
};
const ModeName *const kModesEnd = kModes + sizeof kModes / sizeof *kModes;

// The name must match exactly, case included; *mode is left alone when none does.
bool ModeNamed(const std::string &name, Mode *mode)
{
    for (const ModeName &known : kModes)
        if (name == known.name) {
            *mode = known.mode;
            return true;
        }
    return false;
}

std::string ModeNames()
{
    std::string names;
    const size_t count = sizeof kModes / sizeof *kModes;
    // Commas between the names and "or" before the last: table, csv, tsv, json or line.
    for (size_t i = 0; i < count; ++i)
        names += std::string(i == 0 ? "" : i + 1 == count ? " or " : ", ") + kModes[i].name;
    return names;
}

std::unique_ptr<Printer> MakePrinter(Mode mode, Output &out, const std::string &nullText, bool headers)
{
    // JSON and the one-value form take no headers setting, as their names are part of each record;
    // JSON takes no null text either, having null.
    switch (mode) {
    case Mode::Csv: return std::make_unique<CsvPrinter>(out, nullText, headers);
    case Mode::Tsv: return std::make_unique<TsvPrinter>(out, nullText, headers);
    case Mode::Json: return std::make_unique<JsonPrinter>(out);
    case Mode::Line: return std::make_unique<ExpandedPrinter>(out, nullText);
    case Mode::Table: break;
    }
    // Stands after the switch so that every path returns a printer.
    return std::make_unique<TablePrinter>(out, nullText, headers);
}

// Columns, not bytes or characters: two Chinese characters take 6 bytes and count 4, a combining
// accent adds nothing. A line end or other control character counts 1.
size_t DisplayWidth(const std::string &text)
{
    size_t width = 0;
    const auto *bytes = reinterpret_cast<const utf8proc_uint8_t *>(text.data());
    for (size_t at = 0; at < text.size();) {
        if (bytes[at] < 0x80) {  // ASCII, most text: one column each
            ++width;
            ++at;
            continue;
        }
        utf8proc_int32_t character;
        // Given the bytes that remain, so a sequence cut off at the end of the text is not read
        // beyond it.
        const utf8proc_ssize_t length = utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at),
                                                         &character);
        // Going on by a single byte guarantees progress and picks up valid text right after the
        // bad byte.
        if (length <= 0) {  // not UTF-8: a byte a column
            ++width;
            ++at;
            continue;
        }
        width += CharacterWidth(static_cast<char32_t>(character));
        at += static_cast<size_t>(length);
    }
    return width;
}

size_t CharacterWidth(char32_t character)
{
    // ASCII counts 1 even for control characters, in step with the shortcut in DisplayWidth. A
    // negative width would turn into a huge size_t, hence the lower bound of 0.
    return character < 0x80 ? 1 : static_cast<size_t>(std::max(0, utf8proc_charwidth(static_cast<utf8proc_int32_t>(character))));
}
