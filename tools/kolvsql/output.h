// What kolvsql writes: standard output through one buffer, flushed when full
// (whatever stdout is: file, pipe, device or console), and results printed
// record by record in one of the output modes.
#pragma once

#include <memory>
#include <string>
#include <vector>

// Standard output, fully buffered; standard error, a whole message at a time.
class Output {
public:
    Output();
    ~Output() { Flush(); }
    void Write(const char *text, size_t length);
    void Write(const std::string &text) { Write(text.data(), text.size()); }
    void Flush();
    // A message on standard error, after what stdout holds.
    void Error(const std::string &message);

private:
    std::string buffer_;
    void *out_, *err_;
};

enum class Mode { Table, Csv, Tsv, Json };
// "table", "csv", "tsv", "json"; false for another name.
bool ModeNamed(const std::string &name, Mode *mode);

struct Field {
    std::string text;
    bool null = false;
    bool number = false;  // the column holds numbers (JSON writes them bare)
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

// nullText stands for SQL NULL (JSON writes null).
std::unique_ptr<Printer> MakePrinter(Mode mode, Output &out, const std::string &nullText);

// The number of characters of UTF-8 text (what a terminal shows as columns,
// wide East Asian characters aside).
size_t Characters(const std::string &text);
