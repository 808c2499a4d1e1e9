// Statements out of SQL text that arrives in pieces (a line typed, a block
// of a file).  A statement ends at a semicolon outside quotes and comments:
//
//   '...'  "..."  `...`  [...]     quotes (a doubled quote character stays inside)
//   $$...$$  $tag$...$tag$         PostgreSQL's dollar quotes
//   -- to the line end, /* ... */  comments, left out of the statements (a
//                                  driver need not know them)
//
// Quoted text is kept as it is.  A byte-order mark outside quotes (files
// put one after the other) is a blank.  A NUL byte anywhere fails its whole
// statement, which is never run: the driver would take the text only up to it.
#pragma once

#include <deque>
#include <string>

struct Statement {
    std::string text;    // without its semicolon
    unsigned line = 0;   // where it begins, counting from 1
    std::string error;   // not empty: the statement must not run, and why
};

class StatementSplitter {
public:
    // Adds text; then Next gives the statements it completed.
    void Feed(const char *text, size_t length);
    void Feed(const std::string &text) { Feed(text.data(), text.size()); }
    // The next complete statement; false if none.
    bool Next(Statement *statement);
    // Whether a statement has begun and not yet ended.
    bool Pending() const;
    // At the end of the input: the statement that no semicolon ended, if any;
    // one left inside a quote or a comment comes with an error.
    bool Rest(Statement *statement);
    // The line the next byte is on.
    unsigned line() const { return line_; }
    // The bytes of the statement begun and not yet ended.
    size_t pendingBytes() const { return current_.size(); }

private:
    // Opener: after a '-' or '/' that may begin a comment (opener_ holds it);
    // DollarTag: after a '$' that may begin a dollar quote (tag_ so far).
    enum class State { Plain, Quoted, DollarTag, DollarQuoted, Opener, LineComment, BlockComment, BlockCommentStar };
    State state_ = State::Plain;
    char close_ = 0, opener_ = 0;
    std::string tag_;
    std::string current_;
    unsigned line_ = 1, begins_ = 0, opened_ = 0, nulLine_ = 0;
    std::deque<Statement> complete_;

    void Add(char c);
    void End();
};

// The text without blanks (spaces, tabs, line ends) at either end.
std::string Trimmed(const std::string &text);
