// The shell: one connection, the statements and dot-commands of arguments,
// files, standard input or the prompt, and how their results are shown.
#pragma once

#include <string>
#include <vector>

#include "output.h"
#include "script.h"

struct Settings {
    Mode mode = Mode::Table;
    std::string nullText;
    bool headers = true;
    bool timer = false;
};

class LineEditor;

// The error text of the ivlib.dll that kolv32.dll loaded.
std::string LibraryError();

class Shell {
public:
    Shell(Output &out, const Settings &settings, bool bail);
    ~Shell();
    bool Connect(const std::string &connection);

    // SQL or a dot-command given as an argument (its number, for messages).
    void RunArgument(const std::string &text, int number);
    // The statements of a file (- for standard input); one that cannot be
    // read is a failure.  prompt: print a prompt before each line read.
    void RunFile(const std::string &path, bool prompt = false);
    // Lines typed at the console, edited as they are typed.
    void RunConsole();

    bool failed() const { return failed_; }
    bool stopped() const { return stopped_; }
    bool interrupted() const;

    // The dot-commands with their help, one a line, for --help and .help.
    static std::string CommandHelp();

private:
    struct Command;
    static const Command kCommands[];

    Output &out_;
    Settings settings_;
    bool bail_, console_ = false;
    bool failed_ = false, stopped_ = false, printed_ = false, once_ = false;
    Mode beforeExpanded_ = Mode::Table;  // \x off goes back to it
    static constexpr int kMaxReadDepth = 16;
    int readDepth_ = 0;  // .read within .read
    bool valuesTyped_ = false;  // SQLite: a value's type is its own, not its column's
    std::string dbms_;          // SQL_DBMS_NAME
    int backslashesEscape_ = -1;  // MariaDB: in '...' (unknown until asked)
    bool MariaDB() const;
    std::string QuotedName(const std::string &name) const;
    std::string QuotedText(const std::string &text);
    bool RunOwn(const std::string &sql, std::string *error);
    int connection_ = 0;
    std::vector<char> buffer_;
    Record record_;
    std::vector<std::string> tables_;  // for completion, read once

    // Where a statement came from, for its messages: "" at the prompt.
    struct Origin {
        std::string name;
        unsigned line = 0;
    };

    void Run(StatementSplitter &splitter, const Origin &origin, bool atEnd);
    void RunStatement(const Statement &statement, const std::string &name);
    void RunCommand(const std::string &line, const std::string &where);
    void Failed();
    void CheckWritten();
    std::string Prompt(bool pending) const;
    bool Fail(const std::string &where = "", const std::string &statement = "");
    bool Complain(const std::string &message);
    void Separate();
    bool Execute(const std::string &sql, const std::string &where);
    bool Catalog(int statement, std::vector<int> columns);
    bool Print(int statement, std::vector<int> columns);
    bool Read(int statement, int column, Field *field);
    std::vector<std::string> Complete(const std::string &line, size_t wordStart, size_t cursor);
    std::vector<std::string> CatalogNames(int statement, int column);

    bool Switch(const std::string &argument, const char *command, bool *setting);
    // The dot-commands' handlers: false when the command failed.
    bool Tables(const std::string &argument);
    bool Columns(const std::string &argument);
    bool SetMode(const std::string &argument);
    bool SetHeaders(const std::string &argument);
    bool SetNullValue(const std::string &argument);
    bool SetTimer(const std::string &argument);
    bool Expanded(const std::string &argument);
    bool Import(const std::string &argument);
    bool Dump(const std::string &argument);
    bool SetOutput(const std::string &argument);
    bool Once(const std::string &argument);
    bool ReadFile(const std::string &argument);
    bool Help(const std::string &argument);
    bool Quit(const std::string &argument);
};
