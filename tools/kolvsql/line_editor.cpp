#include "line_editor.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "output.h"
#include "owner_only.h"

namespace {

constexpr size_t kHistoryLines = 1000;

std::string Utf8(const std::wstring &text)
{
    if (text.empty())
        return "";
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size, nullptr, nullptr);
    return out;
}

std::wstring Wide(const std::string &text)
{
    if (text.empty())
        return L"";
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size);
    return out;
}

// The columns the terminal gives each UTF-16 unit of text: a character's
// width on its first unit, 0 on the second of a surrogate pair.
std::vector<size_t> UnitWidths(const std::wstring &text)
{
    std::vector<size_t> widths(text.size(), 0);
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size())
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        widths[i] = c == L'\n' ? 1 : CharacterWidth(c);  // a statement's line end shows as a blank
        if (c > 0xFFFF)
            ++i;
    }
    return widths;
}

bool IsWordCharacter(wchar_t c)
{
    return std::iswalnum(c) || c == L'_' || c >= 0x80;
}

// The user's SID as text (S-1-5-21-...), or "".
bool Pressed(DWORD state, DWORD keys)
{
    return (state & keys) != 0;
}

}  // namespace

LineEditor::LineEditor(std::wstring historyPath, Completer complete)
    : in_(GetStdHandle(STD_INPUT_HANDLE)),
      out_(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr)),
      interrupt_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      historyPath_(std::move(historyPath)),
      complete_(std::move(complete))
{
    LoadHistory();
}

LineEditor::~LineEditor()
{
    SaveHistory();
    if (out_ != INVALID_HANDLE_VALUE)
        CloseHandle(out_);
    CloseHandle(interrupt_);
}

void LineEditor::Interrupt()
{
    SetEvent(interrupt_);
}

void LineEditor::Write(const std::wstring &text)
{
    DWORD written;
    WriteConsoleW(out_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// The prompt and the part of the line that fits, the cursor where it is:
// written again whole, so that nothing but a carriage return moves it.
void LineEditor::Draw()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    const size_t width = GetConsoleScreenBufferInfo(out_, &info) && info.dwSize.X > 0 ? info.dwSize.X : 80;
    const std::vector<size_t> promptWidths = UnitWidths(prompt_), widths = UnitWidths(line_);
    size_t promptWidth = 0;
    for (size_t w : promptWidths)
        promptWidth += w;
    const size_t room = width > promptWidth + 2 ? width - promptWidth - 2 : 1;
    // The window shown: from scroll_, holding the cursor, as far as it fits.
    if (scroll_ > cursor_)
        scroll_ = cursor_;
    size_t toCursor = 0;
    for (size_t i = scroll_; i < cursor_; ++i)
        toCursor += widths[i];
    while (toCursor > room)
        toCursor -= widths[scroll_++];
    size_t end = cursor_, shownWidth = toCursor;
    while (end < line_.size() && shownWidth + widths[end] <= room)
        shownWidth += widths[end++];
    const size_t shown = promptWidth + shownWidth;
    // A statement of several lines, recalled whole, stands on one: each line end as a blank.
    auto piece = [&](size_t length) {
        std::wstring part = line_.substr(scroll_, length);
        std::replace(part.begin(), part.end(), L'\n', L' ');
        return part;
    };
    std::wstring text = L"\r" + prompt_ + piece(end - scroll_);
    if (drawn_ > shown)
        text.append(drawn_ - shown, L' ');
    text += L"\r" + prompt_ + piece(cursor_ - scroll_);
    drawn_ = shown;
    Write(text);
}

size_t LineEditor::WordBefore(size_t from) const
{
    while (from > 0 && !IsWordCharacter(line_[from - 1]))
        --from;
    while (from > 0 && IsWordCharacter(line_[from - 1]))
        --from;
    return from;
}

size_t LineEditor::WordAfter(size_t from) const
{
    while (from < line_.size() && !IsWordCharacter(line_[from]))
        ++from;
    while (from < line_.size() && IsWordCharacter(line_[from]))
        ++from;
    return from;
}

// Completes the word before the cursor: at once when one word fits, else as
// far as all of them agree; a second Tab lists them.
void LineEditor::Complete()
{
    size_t start = cursor_;
    while (start > 0 && IsWordCharacter(line_[start - 1]))
        --start;
    if (start > 0 && line_[start - 1] == L'.' && line_.find_first_not_of(L" \t") == start - 1)
        --start;  // a dot-command
    std::vector<std::string> choices =
        complete_(Utf8(line_), Utf8(line_.substr(0, start)).size(), Utf8(line_.substr(0, cursor_)).size());
    if (choices.empty())
        return;
    std::wstring common = Wide(choices[0]);
    for (const std::string &choice : choices) {
        const std::wstring wide = Wide(choice);
        size_t same = 0;
        while (same < common.size() && same < wide.size() && std::towlower(common[same]) == std::towlower(wide[same]))
            ++same;
        common.resize(same);
    }
    if (choices.size() == 1)
        common += L' ';
    if (common.size() > cursor_ - start) {
        line_.replace(start, cursor_ - start, common);
        cursor_ = start + common.size();
        tabbed_ = false;
        return;
    }
    if (tabbed_) {
        std::wstring list = L"\r\n";
        for (const std::string &choice : choices)
            list += Wide(choice) + L"  ";
        Write(list + L"\r\n");
        drawn_ = 0;
    }
    tabbed_ = true;
}

// Ctrl-R: the newest line of the history that holds what is typed; Ctrl-R
// again, an older one.  Enter takes it; Ctrl-C or Ctrl-G leaves the line as
// it was; any other key takes it to edit.  True when Enter ended it.
bool LineEditor::Search()
{
    const std::wstring prompt = prompt_, line = line_;
    std::wstring query;
    size_t from = history_.size(), found = history_.size();
    for (;;) {
        found = history_.size();
        for (size_t i = std::min(from, history_.size()); i-- > 0;)
            if (!query.empty() && history_[i].find(query) != std::wstring::npos) {
                found = i;
                break;
            }
        prompt_ = L"(search)'" + query + L"': ";
        line_ = found < history_.size() ? history_[found] : L"";
        cursor_ = line_.size();
        Draw();
        INPUT_RECORD record;
        DWORD read;
        if (!ReadConsoleInputW(in_, &record, 1, &read) || read == 0)
            break;
        if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown)
            continue;
        const KEY_EVENT_RECORD &key = record.Event.KeyEvent;
        const wchar_t c = key.uChar.UnicodeChar;
        if (key.wVirtualKeyCode == VK_SHIFT || key.wVirtualKeyCode == VK_CONTROL || key.wVirtualKeyCode == VK_MENU)
            continue;
        if (c == 0x12) {  // Ctrl-R: further back
            from = found < history_.size() ? found : from;
        } else if (c == 0x08 || key.wVirtualKeyCode == VK_BACK) {
            if (!query.empty())
                query.pop_back();
            from = history_.size();
        } else if (c == 0x03 || c == 0x07) {  // Ctrl-C, Ctrl-G: as before
            prompt_ = prompt;
            line_ = line;
            cursor_ = line_.size();
            return false;
        } else if (c >= 0x20) {
            query += c;
        } else {
            prompt_ = prompt;
            if (found >= history_.size())
                line_ = line;
            cursor_ = line_.size();
            return c == L'\r' || key.wVirtualKeyCode == VK_RETURN;
        }
    }
    prompt_ = prompt;
    return false;
}

LineEditor::Result LineEditor::ReadLine(const std::string &prompt, std::string *line)
{
    DWORD mode = 0;
    GetConsoleMode(in_, &mode);
    // Every key as it comes; Ctrl-C too, where the console passes it on.
    SetConsoleMode(in_, ENABLE_EXTENDED_FLAGS | (mode & ENABLE_QUICK_EDIT_MODE));
    ResetEvent(interrupt_);  // a Ctrl-C that stopped a statement is spent
    prompt_ = Wide(prompt);
    line_.clear();
    cursor_ = scroll_ = drawn_ = 0;
    tabbed_ = false;
    size_t browsing = history_.size();
    std::wstring edited;  // the new line, while the history is shown
    Result result = Result::Line;
    Draw();
    for (bool done = false; !done;) {
        HANDLE waits[] = {interrupt_, in_};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
            ResetEvent(interrupt_);
            result = Result::Interrupted;
            break;
        }
        INPUT_RECORD record;
        DWORD read;
        if (!ReadConsoleInputW(in_, &record, 1, &read) || read == 0) {
            result = Result::End;
            break;
        }
        if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown)
            continue;
        const KEY_EVENT_RECORD &key = record.Event.KeyEvent;
        const WORD vk = key.wVirtualKeyCode;
        const wchar_t c = key.uChar.UnicodeChar;
        const DWORD state = key.dwControlKeyState;
        const bool ctrl = Pressed(state, LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED);
        const bool alt = Pressed(state, LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED) && !ctrl;  // Ctrl+Alt: AltGr
        if (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU || (vk == 0 && c == 0))
            continue;
        if (vk != VK_TAB && c != L'\t')
            tabbed_ = false;
        for (WORD repeat = std::max<WORD>(key.wRepeatCount, 1); repeat > 0 && !done; --repeat) {
            if (vk == VK_RETURN || c == L'\r' || c == L'\n') {
                done = true;
            } else if (c == 0x03) {
                result = Result::Interrupted;
                done = true;
            } else if ((c == 0x04 || c == 0x1A) && line_.empty()) {  // Ctrl-D, Ctrl-Z
                result = Result::End;
                done = true;
            } else if (alt && (c == L'b' || c == L'B')) {
                cursor_ = WordBefore(cursor_);
            } else if (alt && (c == L'f' || c == L'F')) {
                cursor_ = WordAfter(cursor_);
            } else if (alt && (c == L'd' || c == L'D')) {
                line_.erase(cursor_, WordAfter(cursor_) - cursor_);
            } else if (alt && (vk == VK_BACK || c == 0x08 || c == 0x7F)) {
                const size_t start = WordBefore(cursor_);
                line_.erase(start, cursor_ - start);
                cursor_ = start;
            } else if (vk == VK_LEFT || c == 0x02) {
                cursor_ = ctrl && vk == VK_LEFT ? WordBefore(cursor_) : cursor_ - (cursor_ > 0);
            } else if (vk == VK_RIGHT || c == 0x06) {
                cursor_ = ctrl && vk == VK_RIGHT ? WordAfter(cursor_) : cursor_ + (cursor_ < line_.size());
            } else if (vk == VK_HOME || c == 0x01) {
                cursor_ = 0;
            } else if (vk == VK_END || c == 0x05) {
                cursor_ = line_.size();
            } else if (vk == VK_BACK || c == 0x08 || c == 0x7F) {
                if (cursor_ > 0)
                    line_.erase(--cursor_, 1);
            } else if (vk == VK_DELETE || c == 0x04) {
                if (cursor_ < line_.size())
                    line_.erase(cursor_, 1);
            } else if (c == 0x17) {  // Ctrl-W: the blank-separated word before
                size_t start = cursor_;
                while (start > 0 && line_[start - 1] == L' ')
                    --start;
                while (start > 0 && line_[start - 1] != L' ')
                    --start;
                line_.erase(start, cursor_ - start);
                cursor_ = start;
            } else if (c == 0x15) {  // Ctrl-U
                line_.erase(0, cursor_);
                cursor_ = 0;
            } else if (c == 0x0B) {  // Ctrl-K
                line_.erase(cursor_);
            } else if (c == 0x0C) {  // Ctrl-L
                CONSOLE_SCREEN_BUFFER_INFO info;
                if (GetConsoleScreenBufferInfo(out_, &info)) {
                    DWORD written;
                    const COORD origin = {0, 0};
                    FillConsoleOutputCharacterW(out_, L' ', info.dwSize.X * info.dwSize.Y, origin, &written);
                    SetConsoleCursorPosition(out_, origin);
                }
                drawn_ = 0;
            } else if (vk == VK_UP || c == 0x10 || vk == VK_DOWN || c == 0x0E) {
                const bool back = vk == VK_UP || c == 0x10;
                if (browsing == history_.size())
                    edited = line_;
                if (back && browsing > 0)
                    --browsing;
                else if (!back && browsing < history_.size())
                    ++browsing;
                line_ = browsing < history_.size() ? history_[browsing] : edited;
                cursor_ = line_.size();
            } else if (vk == VK_TAB || c == L'\t') {
                Complete();
            } else if (c == 0x12) {  // Ctrl-R
                done = Search();
            } else if (c >= 0x20 && !alt && c != 0x7F) {
                line_.insert(cursor_++, 1, c);
            }
        }
        if (!done)
            Draw();
    }
    if (result == Result::Interrupted) {
        cursor_ = line_.size();
        Draw();
        Write(L"^C");
        line_.clear();
    } else if (result == Result::Line) {
        cursor_ = line_.size();
        scroll_ = 0;
        Draw();
    }
    Write(L"\r\n");
    SetConsoleMode(in_, mode);
    *line = Utf8(line_);
    return result;
}

void LineEditor::Remember(const std::string &line)
{
    const std::wstring entry = Wide(line);
    if (entry.find_first_not_of(L" \t\r\n") == std::wstring::npos || (!history_.empty() && history_.back() == entry))
        return;
    history_.push_back(entry);
    if (history_.size() > kHistoryLines)
        history_.erase(history_.begin(), history_.begin() + static_cast<long>(history_.size() - kHistoryLines));
}

// The first line of a history file whose entries are escaped.
const std::string LineEditor::kHistoryMark = "#kolvsql history 2\n";

void LineEditor::LoadHistory()
{
    if (historyPath_.empty())
        return;
    HANDLE file = CreateFileW(historyPath_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;  // none yet: made at the end
    // What a link leads to is read, and written in its place at the end;
    // a device or a folder is neither.
    BY_HANDLE_FILE_INFORMATION information;
    wchar_t target[32768];
    const DWORD length = GetFinalPathNameByHandleW(file, target, 32768, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        historyRefused_ = Utf8(historyPath_) + " is not a regular file: no history is read or kept "
                                               "(KOLVSQL_HISTORY names the file; empty, none)";
        historyPath_.clear();
        CloseHandle(file);
        return;
    }
    if (length > 0 && length < 32768) {
        historyPath_.assign(target, length);
        if (historyPath_.compare(0, 4, L"\\\\?\\") == 0 && historyPath_.compare(0, 8, L"\\\\?\\UNC\\") != 0)
            historyPath_.erase(0, 4);
    }
    std::string text;
    char piece[64 * 1024];
    DWORD read;
    while (ReadFile(file, piece, sizeof piece, &read, nullptr) && read > 0)
        text.append(piece, read);
    CloseHandle(file);
    // An entry a line; in a file that begins with kHistoryMark, a statement's
    // line ends as \n and backslashes as \\ (before, a line was an entry as it stood).
    const bool escaped = text.compare(0, kHistoryMark.size(), kHistoryMark) == 0;
    for (size_t at = escaped ? kHistoryMark.size() : 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string entry = text.substr(at, end - at);
        if (escaped) {
            std::string plain;
            for (size_t i = 0; i < entry.size(); ++i)
                plain += entry[i] == '\\' && i + 1 < entry.size() ? (entry[++i] == 'n' ? '\n' : entry[i]) : entry[i];
            entry = std::move(plain);
        }
        Remember(entry);
        at = end + 1;
    }
}

// Written whole at the end of the session, into a file that only its owner
// may open: what was typed may hold names and values that are nobody else's.
void LineEditor::SaveHistory() const
{
    if (historyPath_.empty())
        return;
    std::string text = kHistoryMark;
    for (const std::wstring &entry : history_) {
        for (char c : Utf8(entry))
            text += c == '\n' ? std::string("\\n") : c == '\\' ? std::string("\\\\") : std::string(1, c);
        text += '\n';
    }
    // A new file each time, made private, put in the old one's place (a
    // link's target, as LoadHistory found it); a link or file left where the
    // new one goes is taken away first, never written through.
    const std::wstring fresh = historyPath_ + L".new";
    DeleteFileW(fresh.c_str());
    HANDLE file = CreateOwnerOnlyFile(fresh.c_str(), GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written;
    const bool whole = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                       written == text.size();
    CloseHandle(file);
    if (!whole || !MoveFileExW(fresh.c_str(), historyPath_.c_str(), MOVEFILE_REPLACE_EXISTING))
        DeleteFileW(fresh.c_str());
}
