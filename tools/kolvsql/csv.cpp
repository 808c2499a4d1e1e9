/*
 * Splits a stream of bytes into CSV records. Next takes bytes through Get, which consumes what
 * Peek shows, and Peek refills the buffer once it is used up. Line numbers come from the LF bytes
 * that Get passes, those inside quotes included. Reads go straight to the descriptor, past stdio's
 * own buffer, so bytes that stdio has already buffered would be missed.
 */
#include "csv.h"

#include <io.h>

int CsvReader::Peek()
{
    if (at_ == end_ && !ended_) {
        const int got = _read(_fileno(file_), buffer_, sizeof buffer_);
        end_ = got > 0 ? static_cast<size_t>(got) : 0;
        at_ = 0;
        ended_ = end_ == 0;
    }
    return at_ < end_ ? static_cast<unsigned char>(buffer_[at_]) : EOF;
}

int CsvReader::Get()
{
    const int c = Peek();
    if (c != EOF)
        ++at_;
    if (c == '\n')
        ++line_;
    return c;
}

CsvReader::Read CsvReader::Next(std::vector<std::string> *fields, unsigned *line)
{
    fields->clear();
    *line = line_;
    if (Peek() == EOF)
        return Read::End;
    std::string field;
    for (;;) {
        int c = Get();
        // A quote opens a quoted field only as the field's first byte; in ab"c it is kept as text.
        if (c == '"' && field.empty()) {
            // Quoted: to the lone quote; then to the separator.
            for (;;) {
                c = Get();
                if (c == EOF)
                    return Read::Unclosed;
                if (c == '"') {
                    if (Peek() != '"')
                        break;
                    Get();
                }
                field += static_cast<char>(c);
            }
            c = Get();
            while (c != ',' && c != '\n' && c != '\r' && c != EOF)  // what follows the quote, as sqlite3 keeps it
                field += static_cast<char>(c), c = Get();
        } else {
            while (c != ',' && c != '\n' && c != '\r' && c != EOF)
                field += static_cast<char>(c), c = Get();
        }
        // A CR ends the record with or without an LF after it.
        if (c == '\r' && Peek() == '\n')
            c = Get();
        fields->push_back(std::move(field));
        field.clear();
        if (c != ',')
            return Read::Record;
    }
}
