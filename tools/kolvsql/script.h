// Statements out of SQL text that arrives in pieces (a line typed, a block
// of a file): a statement ends at a semicolon outside '...' and "..." quotes
// and outside -- and /* */ comments.  Comments are left out of the
// statements (a driver need not know them); quoted text is kept as it is.
#pragma once

#include <deque>
#include <string>

class StatementSplitter {
public:
    // Adds text; then Next gives the statements it completed.
    void Feed(const char *text, size_t length);
    void Feed(const std::string &text) { Feed(text.data(), text.size()); }
    // The next complete statement, without its semicolon; false if none.
    bool Next(std::string *statement);
    // Whether a statement has begun and not yet ended.
    bool Pending() const;
    // At the end of the input: the statement that no semicolon ended, if any.
    bool Rest(std::string *statement);

private:
    // Opener: after a '-' or '/' that may begin a comment (opener_ holds it).
    enum class State { Plain, Quoted, Opener, LineComment, BlockComment, BlockCommentStar };
    State state_ = State::Plain;
    char quote_ = 0, opener_ = 0;
    std::string current_;
    std::deque<std::string> complete_;

    void End();
};

// The text without blanks (spaces, tabs, line ends) at either end.
std::string Trimmed(const std::string &text);
