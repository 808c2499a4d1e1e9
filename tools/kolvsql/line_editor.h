// A line editor for the prompt, on the console's own input records (so that
// it is the same on Windows and under Wine), with a history kept in a
// private file and Tab completion.  Keys:
//
//   Left Right, Ctrl-B Ctrl-F         a character back, forward
//   Ctrl-Left Ctrl-Right, Alt-B Alt-F a word back, forward
//   Home End, Ctrl-A Ctrl-E           the start, the end of the line
//   Backspace Delete                  the character before, under the cursor
//   Ctrl-W Alt-Backspace, Alt-D       the word before, the word after
//   Ctrl-U Ctrl-K                     all before, all from the cursor on
//   Up Down, Ctrl-P Ctrl-N            the history, back and forward
//   Ctrl-R                            search the history back (again: further)
//   Tab                               complete the word; twice: list the choices
//   Ctrl-L                            clear the screen
//   Ctrl-C                            drop the line
//   Ctrl-D (Ctrl-Z on Windows)        on an empty line: end; else delete
#pragma once

#include <functional>
#include <string>
#include <vector>

class LineEditor {
public:
    // The words that may complete the word that runs from wordStart to
    // cursor (bytes into line, the whole line; UTF-8).
    using Completer =
        std::function<std::vector<std::string>(const std::string &line, size_t wordStart, size_t cursor)>;
    enum class Result { Line, End, Interrupted };

    // historyPath: "" for none.  A link is followed; anything but a regular
    // file (a device, a folder) is neither read nor written.
    LineEditor(std::wstring historyPath, Completer complete);
    ~LineEditor();
    LineEditor(const LineEditor &) = delete;
    LineEditor &operator=(const LineEditor &) = delete;

    // A line typed after prompt, UTF-8, without its line end.
    Result ReadLine(const std::string &prompt, std::string *line);
    // Keeps a line, or a statement of several (joined by '\n'), in the
    // history: recalled whole, it stands on one line, each line end shown as
    // a blank (a blank one, or the last one again, is not kept).
    void Remember(const std::string &line);
    // From any thread (a Ctrl-C handler): the line being read is dropped.
    void Interrupt();
    // Why the history's file is not used, or "" (UTF-8).
    const std::string &historyRefused() const { return historyRefused_; }

private:
    void *in_, *out_, *interrupt_;
    std::wstring historyPath_, prompt_, line_;
    std::string historyRefused_;
    static const std::string kHistoryMark;
    size_t cursor_ = 0, scroll_ = 0, drawn_ = 0;
    std::vector<std::wstring> history_;
    Completer complete_;
    bool tabbed_ = false;

    void Draw();
    void Write(const std::wstring &text);
    void Complete();
    bool Search();
    size_t WordBefore(size_t from) const;
    size_t WordAfter(size_t from) const;
    void LoadHistory();
    void SaveHistory() const;
};
