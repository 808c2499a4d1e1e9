/*
 * Cuts SQL text into statements with a state machine that takes one byte at a time. Feed gathers a
 * statement in current_; a semicolon in plain text calls End, which queues it in complete_ for
 * Next to hand out in order. The state outlives each call, so a quote or comment may open in one
 * piece and close in a later one. After the last piece, Rest settles whatever is still open or
 * unended.
 */
#include "script.h"

namespace {

const char kBlanks[] = " \t\r\n";

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsNameCharacter(char c)
{
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would fail the test without
    // the cast.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool IsByteOrderMark(const char *text, size_t length, size_t at)
{
    return at + 2 < length && text[at] == '\xEF' && text[at + 1] == '\xBB' && text[at + 2] == '\xBF';
}

}  // namespace

std::string Trimmed(const std::string &text)
{
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

void StatementSplitter::Add(char c)
{
    // 0 means not begun, as lines count from 1. Comments bypass Add, so a statement after one gets
    // the line of its own first text.
    if (begins_ == 0 && !IsBlank(c))
        begins_ = line_;
    current_ += c;
}

void StatementSplitter::End()
{
    Statement statement{Trimmed(current_), begins_ ? begins_ : line_, ""};
    if (nulLine_)
        statement.error = "a NUL byte on line " + std::to_string(nulLine_) + "; nothing of this statement was run";
    // An empty statement, as between the semicolons of ;;, is dropped; one with an error is kept
    // even without text, so that it is reported.
    if (!statement.text.empty() || !statement.error.empty())
        complete_.push_back(std::move(statement));
    current_.clear();
    begins_ = nulLine_ = 0;
}

void StatementSplitter::Feed(const char *text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        // A NUL skips the states and never enters current_; its line is noted for End to turn into
        // an error, inside a comment too.
        if (c == '\0') {
            if (!nulLine_)
                nulLine_ = line_;
            if (!begins_)
                begins_ = line_;
            continue;
        }
        if (state_ != State::Quoted && state_ != State::DollarQuoted && IsByteOrderMark(text, length, i)) {
            i += 2;
            c = ' ';
        }
        bool again;
        // A byte that disproves a held '-', '/' or '$' is taken again as plain text: in a-b, the b
        // first releases the '-', then is added itself. Plain never asks for another pass, so two
        // are the most.
        do {
            again = false;
            switch (state_) {
            case State::Quoted:
                Add(c);
                if (c == close_)
                    state_ = State::Plain;  // a doubled quote reopens at once
                break;
            case State::DollarTag:
                if (c == '$') {
                    tag_ = "$" + tag_ + "$";
                    for (char t : tag_)
                        Add(t);
                    state_ = State::DollarQuoted;
                } else if (IsNameCharacter(c) && !(tag_.empty() && c >= '0' && c <= '9')) {
                    tag_ += c;
                } else {  // $1, or a '$' inside a name: no quote
                    Add('$');
                    for (char t : tag_)
                        Add(t);
                    state_ = State::Plain;
                    again = true;
                }
                break;
            case State::DollarQuoted:
                Add(c);
                if (c == '$' && current_.size() >= 2 * tag_.size() &&
                    current_.compare(current_.size() - tag_.size(), tag_.size(), tag_) == 0)
                    state_ = State::Plain;
                break;
            case State::Opener:
                if (c == (opener_ == '-' ? '-' : '*')) {
                    state_ = opener_ == '-' ? State::LineComment : State::BlockComment;
                    opened_ = line_;
                    break;
                }
                Add(opener_);
                state_ = State::Plain;
                again = true;  // c as plain text
                break;
            case State::LineComment:
                if (c == '\n') {
                    current_ += '\n';
                    state_ = State::Plain;
                }
                break;
            case State::BlockComment:
                if (c == '*')
                    state_ = State::BlockCommentStar;
                break;
            case State::BlockCommentStar:
                if (c == '/') {
                    current_ += ' ';
                    state_ = State::Plain;
                } else if (c != '*') {
                    state_ = State::BlockComment;
                }
                break;
            case State::Plain:
                if (c == '\'' || c == '"' || c == '`' || c == '[') {
                    close_ = c == '[' ? ']' : c;
                    state_ = State::Quoted;
                    opened_ = line_;
                    Add(c);
                } else if (c == '$' && (current_.empty() || !IsNameCharacter(current_.back()))) {
                    // The '$' stays out of current_ until its tag is settled. After a name
                    // character, as in a$b, it opens nothing.
                    tag_.clear();
                    state_ = State::DollarTag;
                    opened_ = line_;
                } else if (c == '-' || c == '/') {
                    opener_ = c;
                    state_ = State::Opener;
                } else if (c == ';') {
                    End();
                } else {
                    Add(c);
                }
                break;
            }
        } while (again);
        if (c == '\n')
            ++line_;
    }
}

bool StatementSplitter::Next(Statement *statement)
{
    if (complete_.empty())
        return false;
    *statement = std::move(complete_.front());
    complete_.pop_front();
    return true;
}

bool StatementSplitter::Pending() const
{
    // Opener and LineComment alone begin no statement; text before them counts through current_.
    // nulLine_ needs its own test, as a NUL leaves no text behind.
    return (state_ != State::Plain && state_ != State::Opener && state_ != State::LineComment) || nulLine_ ||
           !Trimmed(current_).empty();
}

bool StatementSplitter::Rest(Statement *statement)
{
    std::string open;
    switch (state_) {
    // No byte will come to decide a held opener or tag, so it goes back into the text.
    case State::Opener: Add(opener_); break;
    case State::DollarTag: Add('$'); for (char t : tag_) Add(t); break;
    case State::Quoted: open = std::string(1, close_ == ']' ? '[' : close_); break;
    case State::DollarQuoted: open = tag_; break;
    case State::BlockComment:
    case State::BlockCommentStar: open = "/*"; break;
    case State::Plain:
    case State::LineComment: break;
    }
    state_ = State::Plain;
    if (!open.empty()) {
        // begins_ is still 0 when nothing but the comment was read; the opener's line then stands
        // in.
        complete_.push_back({Trimmed(current_), begins_ ? begins_ : opened_,
                             "the " + open + " opened on line " + std::to_string(opened_) +
                                 " is never closed; nothing of this statement was run"});
        current_.clear();
        begins_ = nulLine_ = 0;
    } else {
        End();
    }
    // Statements completed earlier come out first. Once the queue is empty, a repeated call
    // returns false, which ends the loop in Shell::Run.
    return Next(statement);
}
