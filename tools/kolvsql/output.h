// What kolvsql writes: standard output through one buffer, flushed when full
// (whatever stdout is: file, pipe, device or console), and results printed
// record by record in one of the output modes.
#pragma once

#include <memory>
#include <string>
#include <vector>

// Standard output (or the file .output names), fully buffered; standard
// error, a whole message at a time.
class Output {
public:
    Output();
    ~Output();
    void Write(const char *text, size_t length);
    void Write(const std::string &text) { Write(text.data(), text.size()); }
    void Flush();
    // A message on standard error, after what stdout holds.
    void Error(const std::string &message);
    // Where standard error is a terminal and the records go elsewhere (a
    // file, a pipe): text shown in place of what Progress showed before
    // ("" takes it away).  Nothing otherwise.
    bool showsProgress() const;
    void Progress(const std::string &text);
    // From now on into the file at path (UTF-8; created or emptied), or back
    // to standard output for "".  False, with *error set, when it cannot be opened.
    bool Redirect(const std::string &path, std::string *error);
    bool redirected() const { return file_ != nullptr; }
    // Nobody reads any more (a pipe closed by its reader, as head does).
    bool closed() const { return closed_; }
    // A write failed otherwise (a full disk); the system's text.
    const std::string &failure() const { return failure_; }

private:
    std::string buffer_;
    void *out_, *err_, *file_ = nullptr;
    bool closed_ = false;
    std::string failure_;
    size_t progressShown_ = 0;

    void WriteAll(const char *text, size_t length);
};

enum class Mode { Table, Csv, Tsv, Json, Line };
// The modes, each with its name (an option --NAME, and .mode NAME) and its
// help; the one list of them.
struct ModeName {
    const char *name;
    Mode mode;
    const char *help;
};
extern const ModeName kModes[];
extern const ModeName *const kModesEnd;
// A mode by its name; false for another name.
bool ModeNamed(const std::string &name, Mode *mode);
// The names, for help and messages: "table, csv, tsv, json or line".
std::string ModeNames();

struct Field {
    std::string text;
    bool null = false;
    bool number = false;  // the column holds numbers (JSON writes them bare)
    bool typedByValue = false;  // the column's type says nothing (SQLite's expressions): the table
                                // sets it right when its values are numbers
};
using Record = std::vector<Field>;

// Prints one result: Begin with its column names, then each record as it is
// read, then End with the number of records.
class Printer {
public:
    virtual ~Printer() = default;
    virtual void Begin(const std::vector<std::string> &names) = 0;
    virtual void Add(const Record &record) = 0;
    virtual void End(size_t records) = 0;
};

// nullText stands for SQL NULL (JSON writes null); headers: the column
// names above the records (table, CSV, TSV).
std::unique_ptr<Printer> MakePrinter(Mode mode, Output &out, const std::string &nullText, bool headers);

// The columns a terminal gives a character: 2 for a wide or full-width one,
// 0 for a combining one (Unicode's data, through utf8proc), 1 for the rest.
size_t CharacterWidth(char32_t character);
// The same for UTF-8 text (a byte that is no UTF-8 a column).
size_t DisplayWidth(const std::string &text);
