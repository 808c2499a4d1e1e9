// CSV as RFC 4180 has it, for .import: fields separated by ',', records by
// CRLF or LF; a field in double quotes may hold ',', line ends and "" for
// one quote.  A record at a time, from a file of any size.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

class CsvReader {
public:
    enum class Read { Record, End, Unclosed };
    explicit CsvReader(FILE *file) : file_(file) {}
    // The next record's fields, and the line it begins on; Unclosed for a
    // quote that the file's end leaves open.
    Read Next(std::vector<std::string> *fields, unsigned *line);

private:
    FILE *file_;
    char buffer_[64 * 1024];
    size_t at_ = 0, end_ = 0;
    unsigned line_ = 1;
    bool ended_ = false;

    int Get();   // the next byte, or EOF
    int Peek();
};
