// A host's SQL read as its database's lexer reads it: blanks, comments
// (nested in PostgreSQL; MariaDB's "-- " and "#"), quotes ('...', "...",
// `...`, [...], PostgreSQL's E'...' and $tag$...$tag$), and the bodies of
// routines and triggers, whose ";" end no statement.
#include "sql_reader.h"

#include <cwctype>

namespace ivlib {
namespace {

// A quoted token keeps no text, so word() never takes a quoted name or string for a keyword. A
// number keeps its text as written, which AutocommitSet compares with 0 and 1.
struct Token {
    enum Type { Word, Quoted, Number, Symbol } type;
    std::wstring text;  // a word in upper case; a symbol's character
};

// The words of one statement, as far as its kind needs them.
struct Statement {
    std::vector<Token> tokens;
    bool unreadable = false;
    // WITH ...: the first word outside parentheses that begins a statement
    // (its common tables' names, columns and queries come before it).
    std::wstring afterWith;
    // False for an index past the end, so callers may ask for word 1, 2 or 3 without first
    // counting the tokens. w must be in upper case, as the lexer stores words.
    bool word(size_t i, const wchar_t *w) const
    {
        return i < tokens.size() && tokens[i].type == Token::Word && tokens[i].text == w;
    }
    bool symbol(size_t i, wchar_t c) const
    {
        return i < tokens.size() && tokens[i].type == Token::Symbol && tokens[i].text[0] == c;
    }
};

// A character above 0x7F counts as a letter, so a name with accents stays one word.
bool IsWordStart(wchar_t c) { return c == L'_' || c > 0x7F || std::iswalpha(c); }
bool IsWordPart(wchar_t c, Dialect dialect) { return IsWordStart(c) || std::iswdigit(c) || (c == L'$' && dialect != Dialect::SQLite); }

// MariaDB's compound statements outside a routine, which the server reads
// to the end of the text: BEGIN NOT ATOMIC, IF, WHILE, LOOP, REPEAT, CASE,
// and a label before one.
bool IsCompound(const Statement &st)
{
    // Read asks after the first token and again after the second: the second word tells BEGIN NOT
    // ATOMIC from the BEGIN that opens a transaction.
    if (st.word(0, L"BEGIN") && st.word(1, L"NOT"))
        return true;
    // A label shows as a first word with a colon after it, as in "again: LOOP".
    if (!st.tokens.empty() && st.tokens[0].type == Token::Word && st.symbol(1, L':'))
        return true;
    for (const wchar_t *w : {L"IF", L"WHILE", L"LOOP", L"REPEAT", L"CASE"})
        if (st.word(0, w))
            return true;
    return false;
}

class Lexer {
public:
    // plainBackslashes: a backslash escapes the next character in '...' (and
    // in MariaDB "..."), as MariaDB's default sql_mode and PostgreSQL's
    // standard_conforming_strings=off have it.
    Lexer(const std::wstring &sql, Dialect dialect, bool plainBackslashes)
        : s_(sql), dialect_(dialect), plainBackslashes_(plainBackslashes) {}

    // One pass: Skip stops on the first character of a token, then either a ";" closes the
    // statement or Next takes the token. i_ is not set back, so a Lexer serves for one Read.
    std::vector<Statement> Read()
    {
        std::vector<Statement> statements;
        Statement current;
        int depth = 0;        // BEGIN ... END of a routine's body (PostgreSQL), a trigger's (SQLite)
        int parentheses = 0;
        bool wholeRest = false;  // MariaDB's compound statements: the server reads them to the end
        while (Skip(&current)) {
            const wchar_t c = s_[i_];
            // A ";" that ends nothing falls through to Next and is kept as a symbol. In SQLite's
            // CREATE TRIGGER t ... BEGIN DELETE FROM a; END; the first ";" follows A and stays
            // inside, the second follows END and closes the statement.
            if (c == L';' && depth == 0 && !wholeRest && !(dialect_ == Dialect::SQLite && InTrigger(current) &&
                                                           !AfterEnd(current))) {
                ++i_;
                if (!current.tokens.empty() || current.unreadable)
                    statements.push_back(std::move(current));
                current = Statement{};
                // Unbalanced parentheses in one statement must not hide the words of the next.
                parentheses = 0;
                continue;
            }
            Token token = Next(&current);
            if (token.type == Token::Symbol)
                parentheses += token.text[0] == L'(' ? 1 : token.text[0] == L')' ? -1 : 0;
            // In WITH a AS (SELECT 1) DELETE FROM b, SELECT is met at a count of 1 and passed
            // over, DELETE at 0, so afterWith becomes DELETE. The token is not yet in current
            // here, so the tests on current see the words before it.
            if (token.type == Token::Word && parentheses == 0) {
                if (current.afterWith.empty() && current.word(0, L"WITH"))
                    for (const wchar_t *verb : {L"SELECT", L"VALUES", L"INSERT", L"REPLACE", L"UPDATE", L"DELETE"})
                        if (token.text == verb)
                            current.afterWith = verb;
                if (dialect_ == Dialect::PostgreSQL && IsRoutine(current)) {
                    // CASE counts inside a body because it closes with END too: BEGIN ATOMIC,
                    // CASE, END, END takes depth to 1, 2, 1, 0. Uncounted, the END of a CASE would
                    // close the body early. A body written as a quoted text never gets here, being
                    // a single token.
                    if (token.text == L"BEGIN" || (token.text == L"CASE" && depth > 0))
                        ++depth;
                    else if (token.text == L"END" && depth > 0)
                        --depth;
                }
                if (dialect_ == Dialect::MariaDB && token.text == L"BEGIN" && current.word(0, L"CREATE"))
                    wholeRest = true;
            }
            if (current.tokens.size() < 64)
                current.tokens.push_back(std::move(token));
            // Tested before the next ";" is met, so the first one inside the compound statement
            // does not split it.
            if (dialect_ == Dialect::MariaDB && current.tokens.size() <= 2 && IsCompound(current))
                wholeRest = true;
        }
        if (!current.tokens.empty() || current.unreadable)
            statements.push_back(std::move(current));
        return statements;
    }

    bool sawBackslash() const { return sawBackslash_; }

private:
    // CREATE [OR REPLACE] FUNCTION|PROCEDURE, whose body may be BEGIN ATOMIC ... END.
    static bool IsRoutine(const Statement &st)
    {
        // OR REPLACE moves the kind from word 1 to word 3.
        const size_t kind = st.word(1, L"OR") && st.word(2, L"REPLACE") ? 3 : 1;
        return st.word(0, L"CREATE") && (st.word(kind, L"FUNCTION") || st.word(kind, L"PROCEDURE"));
    }
    // True once the trigger's BEGIN has been read; until then a ";" ends the statement as usual.
    static bool InTrigger(const Statement &st)
    {
        const size_t kind = st.word(1, L"TEMP") || st.word(1, L"TEMPORARY") ? 2 : 1;
        if (!st.word(0, L"CREATE") || !st.word(kind, L"TRIGGER"))
            return false;
        for (const Token &t : st.tokens)
            if (t.type == Token::Word && t.text == L"BEGIN")
                return true;
        return false;
    }
    // Called after InTrigger has held, so there is at least one token and the subtraction does not
    // wrap.
    static bool AfterEnd(const Statement &st) { return st.word(st.tokens.size() - 1, L"END"); }
    // compare() stops at the end of the text, so a short remainder is unequal; but i_ itself must
    // not be past the end, where it would throw.
    bool At(const wchar_t *text) const { return s_.compare(i_, std::wcslen(text), text) == 0; }

    // Past blanks and comments; false at the end.
    bool Skip(Statement *st)
    {
        for (;;) {
            while (i_ < s_.size() && std::iswspace(s_[i_]))
                ++i_;
            if (i_ >= s_.size())
                return false;
            // MariaDB needs a blank, a control character or the end of the text after "--": there
            // 5--1 is a subtraction, elsewhere the start of a comment.
            if (At(L"--") && (dialect_ != Dialect::MariaDB || i_ + 2 >= s_.size() || s_[i_ + 2] <= L' ')) {
                LineComment();
            } else if (s_[i_] == L'#' && dialect_ == Dialect::MariaDB) {
                LineComment();
            } else if (At(L"/*")) {
                if (dialect_ == Dialect::MariaDB && (At(L"/*!") || At(L"/*M!")))
                    st->unreadable = true;  // its text runs, on some servers
                // SQLite lets an unclosed block comment run to the end of the text, so there it is
                // no fault.
                if (!BlockComment() && dialect_ != Dialect::SQLite)
                    st->unreadable = true;
            } else {
                return true;
            }
        }
    }
    void LineComment()
    {
        while (i_ < s_.size() && s_[i_] != L'\n')
            ++i_;
    }
    // False when it never closes.
    bool BlockComment()
    {
        int depth = 0;
        while (i_ < s_.size()) {
            if (At(L"/*") && (depth == 0 || dialect_ == Dialect::PostgreSQL)) {
                ++depth;
                i_ += 2;
            } else if (At(L"*/")) {
                i_ += 2;
                if (--depth == 0)
                    return true;
            } else {
                ++i_;
            }
        }
        return false;
    }

    // A quoted text from its opening character to past its close; false
    // when it never closes.
    bool Quote(wchar_t close, bool backslashes)
    {
        ++i_;
        while (i_ < s_.size()) {
            const wchar_t c = s_[i_++];
            if (c == L'\\' && backslashes) {
                sawBackslash_ = true;
                // A backslash as the last character leaves i_ one past the end; the loop here and
                // Skip compare with the size before they read, so the quote just counts as
                // unclosed.
                ++i_;
            } else if (c == L'\\' && (close == L'\'' || close == L'"')) {
                // Noted though it escapes nothing in this reading: it tells ReadStatements that
                // the other reading may differ.
                sawBackslash_ = true;
            } else if (c == close) {
                if (i_ < s_.size() && s_[i_] == close && close != L']')
                    ++i_;  // doubled: part of the text
                else
                    return true;
            }
        }
        return false;
    }
    // PostgreSQL's $tag$ ... $tag$, from its first "$".
    bool DollarQuote()
    {
        // For $a$x$a$ from position 0, end stops at 2, the tag is $a$, the search from 3 finds its
        // twin at 4, and i_ becomes 7. The text between is not looked at, so quotes, comments and
        // ";" in it count for nothing.
        size_t end = i_ + 1;
        while (end < s_.size() && s_[end] != L'$' && IsWordPart(s_[end], dialect_))
            ++end;
        const std::wstring tag = s_.substr(i_, end + 1 - i_);
        const size_t close = s_.find(tag, end + 1);
        i_ = close == std::wstring::npos ? s_.size() : close + tag.size();
        return close != std::wstring::npos;
    }
    bool OpensDollarQuote() const
    {
        if (dialect_ != Dialect::PostgreSQL || s_[i_] != L'$' || i_ + 1 >= s_.size())
            return false;
        if (s_[i_ + 1] == L'$')
            return true;
        if (!IsWordStart(s_[i_ + 1]))
            return false;  // $1, a parameter
        size_t end = i_ + 1;
        // IsWordPart takes "$" as part of a PostgreSQL word, so the tag's closing "$" has to be
        // tested for by itself.
        while (end < s_.size() && IsWordPart(s_[end], dialect_) && s_[end] != L'$')
            ++end;
        return end < s_.size() && s_[end] == L'$';
    }

    // Needs i_ on a character, as Skip leaves it when it returns true. Each branch moves i_
    // forward by at least one, which is what lets Read come to an end.
    Token Next(Statement *st)
    {
        const size_t start = i_;
        const wchar_t c = s_[i_];
        auto quoted = [&](bool closed) {
            st->unreadable |= !closed;
            return Token{Token::Quoted, L""};
        };
        if (c == L'\'')
            return quoted(Quote(L'\'', plainBackslashes_ && dialect_ != Dialect::SQLite));
        // Double quotes hold a string in MariaDB by default but a name elsewhere, where a
        // backslash is an ordinary character.
        if (c == L'"')
            return quoted(Quote(L'"', plainBackslashes_ && dialect_ == Dialect::MariaDB));
        if (c == L'`' && dialect_ != Dialect::PostgreSQL)
            return quoted(Quote(L'`', false));
        if (c == L'[' && dialect_ == Dialect::SQLite)
            return quoted(Quote(L']', false));
        if (OpensDollarQuote())
            return quoted(DollarQuote());
        if (c == L'@' && dialect_ == Dialect::MariaDB) {
            // @name a user's variable; @@[scope.]name a system variable, its scope left out.
            std::wstring word = L"@";
            ++i_;
            if (i_ < s_.size() && s_[i_] == L'@') {
                word += L'@';
                ++i_;
                for (const wchar_t *scope : {L"session.", L"local.", L"SESSION.", L"LOCAL."})
                    if (At(scope))
                        i_ += std::wcslen(scope);
            }
            // The dot stays in the word, so @@global.autocommit becomes @@GLOBAL.AUTOCOMMIT and is
            // not mistaken for the session's, while @@session.autocommit becomes @@AUTOCOMMIT.
            while (i_ < s_.size() && (IsWordPart(s_[i_], dialect_) || s_[i_] == L'.'))
                word += static_cast<wchar_t>(std::towupper(s_[i_++]));
            return {Token::Word, word};
        }
        if (IsWordStart(c)) {
            while (i_ < s_.size() && IsWordPart(s_[i_], dialect_))
                ++i_;
            std::wstring word = s_.substr(start, i_ - start);
            // Keywords are ASCII; other letters stay as they are, whatever the locale would make
            // of them.
            for (wchar_t &w : word)
                w = w < 0x80 ? static_cast<wchar_t>(std::towupper(w)) : w;
            // The prefix must touch its quote. E'...' takes backslash escapes whatever the
            // server's setting, so both readings agree on it.
            if (dialect_ == Dialect::PostgreSQL && word == L"E" && i_ < s_.size() && s_[i_] == L'\'')
                return quoted(Quote(L'\'', true));
            if (word.size() == 1 && i_ < s_.size() && s_[i_] == L'\'' && (word == L"X" || word == L"B" || word == L"N"))
                return quoted(Quote(L'\'', false));
            return {Token::Word, word};
        }
        if (std::iswdigit(c)) {
            while (i_ < s_.size() && (std::iswalnum(s_[i_]) || s_[i_] == L'.'))
                ++i_;
            return {Token::Number, s_.substr(start, i_ - start)};
        }
        ++i_;
        return {Token::Symbol, std::wstring(1, c)};
    }

    // A reference: the text must outlive the Lexer.
    const std::wstring &s_;
    Dialect dialect_;
    bool plainBackslashes_;
    bool sawBackslash_ = false;
    size_t i_ = 0;
};

bool Chains(const Statement &st)
{
    // The two words must be neighbours, so AND NO CHAIN does not match.
    for (size_t i = 0; i + 1 < st.tokens.size(); ++i)
        if (st.word(i, L"AND") && st.word(i + 1, L"CHAIN"))
            return true;
    return false;
}

// MariaDB's SET of the session's autocommit to a value it names.
StatementRead AutocommitSet(const Statement &st)
{
    // Starts after SET, so i - 1 is a valid index. SET autocommit=0 finds the name at 1, "=" at 2
    // and the value at 3, the last token: Autocommit, off.
    for (size_t i = 1; i < st.tokens.size(); ++i) {
        if (!st.word(i, L"AUTOCOMMIT") && !st.word(i, L"@@AUTOCOMMIT"))
            continue;
        // The global value leaves this session's as it is. The second test is for @@global .
        // autocommit written with blanks, where the dot is a token between the two.
        if (st.word(i - 1, L"GLOBAL") || (i >= 2 && st.word(i - 2, L"@@GLOBAL")))
            return {StatementKind::Other};
        size_t value = i + 1;
        // ":=" arrives as two symbols.
        if (st.symbol(value, L':'))
            ++value;
        // The name is there but not assigned, as in SET @x = @@autocommit; the cautious answer is
        // given.
        if (!st.symbol(value, L'=') && !st.word(value, L"TO"))
            return {StatementKind::MayCommit};
        const Token *v = value + 1 < st.tokens.size() ? &st.tokens[value + 1] : nullptr;
        const bool on = v && (v->text == L"1" || v->text == L"ON" || v->text == L"TRUE");
        const bool off = v && (v->text == L"0" || v->text == L"OFF" || v->text == L"FALSE");
        // A value followed by more than a comma is an expression, such as 1 - 1, whose result is
        // not worked out here. A quoted value has no text and ends the same way.
        const bool alone = value + 2 == st.tokens.size() || st.symbol(value + 2, L',');
        if ((!on && !off) || !alone)
            return {StatementKind::MayCommit};
        return {StatementKind::Autocommit, false, on};
    }
    return {StatementKind::Other};
}

StatementRead KindOf(const Statement &st, Dialect dialect)
{
    using K = StatementKind;
    if (st.unreadable)
        return {K::Unreadable};
    size_t first = 0;
    // Passes the parentheses before a query, as in (SELECT 1) UNION (SELECT 2), which is Data.
    while (st.symbol(first, L'('))
        ++first;
    auto is = [&](size_t i, const wchar_t *w) { return st.word(first + i, w); };
    for (const wchar_t *w : {L"SELECT", L"INSERT", L"UPDATE", L"DELETE", L"MERGE", L"VALUES", L"TABLE", L"WITH"})
        if (is(0, w)) {
            const bool with = first == 0 && is(0, L"WITH");
            const bool writes = with && st.afterWith != L"" && st.afterWith != L"SELECT" && st.afterWith != L"VALUES";
            return {K::Data, false, false, with, writes};
        }
    const bool pg = dialect == Dialect::PostgreSQL, maria = dialect == Dialect::MariaDB,
               sqlite = dialect == Dialect::SQLite;
    if (first > 0)
        return {K::Other};
    // The word after COMMIT, ROLLBACK and their kin: WORK or TRANSACTION.
    const size_t next = is(1, L"WORK") || is(1, L"TRANSACTION") ? 2 : 1;
    // Must come before the test for BEGIN, which would take BEGIN NOT ATOMIC for the start of a
    // transaction.
    if (maria && IsCompound(st))
        return {K::MayCommit};
    if (is(0, L"BEGIN"))
        return {K::Begins};
    if (is(0, L"START") && is(1, L"TRANSACTION"))
        return {K::Begins};
    if (is(0, L"COMMIT") || ((pg || sqlite) && is(0, L"END"))) {
        if (pg && is(1, L"PREPARED"))
            return {K::MayCommit};
        return {K::Commits, Chains(st)};
    }
    if (is(0, L"ROLLBACK") || (pg && is(0, L"ABORT"))) {
        if (pg && is(1, L"PREPARED"))
            return {K::MayCommit};
        // ROLLBACK TO s has TO at word 1, ROLLBACK WORK TO s at word 2. Both keep the transaction
        // open, so this comes before RollsBack.
        if (is(next, L"TO"))
            return {K::Savepoint};
        return {K::RollsBack, Chains(st)};
    }
    // In SQLite a SAVEPOINT outside a transaction begins one, and the RELEASE of that outermost
    // savepoint commits it.
    if (is(0, L"SAVEPOINT") || is(0, L"RELEASE"))
        return {sqlite ? K::MayCommit : K::Savepoint};
    if (pg && is(0, L"PREPARE") && is(1, L"TRANSACTION"))
        return {K::Prepares};
    if (is(0, L"CALL") || (pg && is(0, L"DO")) || (maria && is(0, L"XA")))
        return {K::MayCommit};
    if (maria && is(0, L"REPLACE"))
        return {K::Data};
    if (maria && is(0, L"SET"))
        return AutocommitSet(st);
    return {K::Other};
}

std::vector<StatementRead> Kinds(const std::vector<Statement> &statements, Dialect dialect)
{
    std::vector<StatementRead> kinds;
    for (const Statement &st : statements)
        kinds.push_back(KindOf(st, dialect));
    return kinds;
}

}  // namespace

// Reads the text with backslashes as plain characters first; without a backslash in a quote, or in
// SQLite, the second reading could not differ and is left out.
std::vector<StatementRead> ReadStatements(const std::wstring &sql, Dialect dialect)
{
    Lexer standard(sql, dialect, false);
    std::vector<StatementRead> kinds = Kinds(standard.Read(), dialect);
    if (!standard.sawBackslash() || dialect == Dialect::SQLite)
        return kinds;
    // Whether a backslash escapes in a plain quote is the server's setting
    // (MariaDB's NO_BACKSLASH_ESCAPES, PostgreSQL's standard_conforming_strings):
    // where the two readings differ, what runs is not known.
    Lexer escaping(sql, dialect, true);
    // Kinds are compared, not texts. In PostgreSQL, SELECT '\'; COMMIT; --' is Data then Commits
    // when the backslash is plain, but a single Data when it escapes the quote.
    if (Kinds(escaping.Read(), dialect) == kinds)
        return kinds;
    // One entry stands for the whole text, however many statements either reading found.
    return {{StatementKind::Unreadable}};
}

}  // namespace ivlib
