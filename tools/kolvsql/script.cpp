#include "script.h"

std::string Trimmed(const std::string &text)
{
    const char *blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

void StatementSplitter::End()
{
    std::string statement = Trimmed(current_);
    current_.clear();
    if (!statement.empty())
        complete_.push_back(std::move(statement));
}

void StatementSplitter::Feed(const char *text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        switch (state_) {
        case State::Quoted:
            current_ += c;
            if (c == quote_)
                state_ = State::Plain;  // a doubled quote reopens at once
            break;
        case State::Opener:
            if (c == (opener_ == '-' ? '-' : '*')) {
                state_ = opener_ == '-' ? State::LineComment : State::BlockComment;
                break;
            }
            current_ += opener_;
            state_ = State::Plain;
            --i;  // c again, as plain text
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
            if (c == '\'' || c == '"') {
                quote_ = c;
                state_ = State::Quoted;
                current_ += c;
            } else if (c == '-' || c == '/') {
                opener_ = c;
                state_ = State::Opener;
            } else if (c == ';') {
                End();
            } else {
                current_ += c;
            }
            break;
        }
    }
}

bool StatementSplitter::Next(std::string *statement)
{
    if (complete_.empty())
        return false;
    *statement = std::move(complete_.front());
    complete_.pop_front();
    return true;
}

bool StatementSplitter::Pending() const
{
    return state_ == State::Quoted || state_ == State::BlockComment || state_ == State::BlockCommentStar ||
           !Trimmed(current_).empty();
}

bool StatementSplitter::Rest(std::string *statement)
{
    if (state_ == State::Opener)
        current_ += opener_;
    state_ = State::Plain;
    End();
    return Next(statement);
}
