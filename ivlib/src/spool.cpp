// The spool: the records a statement has read from the driver, kept for
// moving back to them, in memory up to a bound and in a temporary file past it.
#include "spool.h"

#include "owner_only.h"

#include <utility>

namespace ivlib {
namespace {

constexpr size_t kDefaultMemory = 16u << 20;  // bytes of records kept in memory
constexpr size_t kFileChunk = 1u << 20;       // bytes written to the file at a time

// The system's text for an error, in the host's code page.
std::string SystemText(DWORD error)
{
    wchar_t *text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string shown = text ? HostFromUtf16(text, std::wcslen(text)) : "error " + std::to_string(error);
    LocalFree(text);
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r' || shown.back() == '.'))
        shown.pop_back();
    return shown;
}

LONG fileNumber = 0;

}  // namespace

namespace {

constexpr unsigned long long kMaxMemory = 1ull << 30;

// IVLIB_SPOOL_MEMORY: digits, then K, M or G (either case) or nothing; from 0
// to 1G.
struct SpoolMemory {
    size_t bound = kDefaultMemory;
    std::string refused;
};

const SpoolMemory &SpoolMemorySetting()
{
    static const SpoolMemory setting = [] {
        SpoolMemory read;
        const std::wstring value = Setting(L"IVLIB_SPOOL_MEMORY");
        if (!value.empty() && !ReadSize(value, &read.bound)) {
            read.refused = HostFromUtf16(value.data(), value.size());
            read.bound = kDefaultMemory;
        }
        return read;
    }();
    return setting;
}

// Spool files are named ivlib-PID-STARTED-N.spool: the process, the time it
// started (so that a process that got the same number later is not taken
// for it), and the file's number in it.
const wchar_t kSpoolPrefix[] = L"ivlib-";

std::wstring ProcessStarted(HANDLE process)
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return L"";
    wchar_t text[17];
    swprintf(text, 17, L"%08lx%08lx", created.dwHighDateTime, created.dwLowDateTime);
    return text;
}

const std::wstring &ThisProcess()
{
    static const std::wstring name =
        std::to_wstring(GetCurrentProcessId()) + L"-" + ProcessStarted(GetCurrentProcess());
    return name;
}

// Whether the process a spool file's name gives (PID-STARTED) still runs.
bool Runs(const std::wstring &process)
{
    const size_t dash = process.find(L'-');
    if (dash == std::wstring::npos)
        return false;
    const DWORD pid = std::wcstoul(process.c_str(), nullptr, 10);
    HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!handle)
        return GetLastError() == ERROR_ACCESS_DENIED;  // another user's: it runs
    DWORD code = 0;
    const bool runs = GetExitCodeProcess(handle, &code) && code == STILL_ACTIVE &&
                      ProcessStarted(handle) == process.substr(dash + 1);
    CloseHandle(handle);
    return runs;
}

std::wstring TemporaryFolder()
{
    wchar_t path[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, path);
    return std::wstring(path, length <= MAX_PATH ? length : 0);
}

}  // namespace

bool ReadSize(const std::wstring &value, size_t *bytes)
{
    size_t digits = 0;
    unsigned long long n = 0;
    while (digits < value.size() && value[digits] >= L'0' && value[digits] <= L'9' && n <= kMaxMemory)
        n = n * 10 + static_cast<unsigned>(value[digits++] - L'0');
    const std::wstring unit = value.substr(digits);
    const unsigned shift = unit.empty() ? 0
                           : _wcsicmp(unit.c_str(), L"K") == 0 ? 10
                           : _wcsicmp(unit.c_str(), L"M") == 0 ? 20
                           : _wcsicmp(unit.c_str(), L"G") == 0 ? 30
                                                                : 64;
    if (digits == 0 || shift == 64 || n > (kMaxMemory >> shift))
        return false;
    *bytes = static_cast<size_t>(n << shift);
    return true;
}

size_t SpoolMemoryBound() { return SpoolMemorySetting().bound; }

const char *RefusedSpoolMemory()
{
    const SpoolMemory &setting = SpoolMemorySetting();
    return setting.refused.empty() ? nullptr : setting.refused.c_str();
}

void RemoveLeftSpools()
{
    const std::wstring folder = TemporaryFolder();
    if (folder.empty())
        return;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + kSpoolPrefix + L"*.spool").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        // ivlib-PID-STARTED-N.spool: the process is what lies between the prefix and the last dash.
        const std::wstring name = found.cFileName;
        const size_t last = name.rfind(L'-');
        const size_t prefix = std::wcslen(kSpoolPrefix);
        if (last == std::wstring::npos || last <= prefix || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        const std::wstring process = name.substr(prefix, last - prefix);
        if (process != ThisProcess() && !Runs(process))
            DeleteFileW((folder + name).c_str());  // a file still open (shared with none) stays
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

Spool::~Spool() { Clear(); }

Spool &Spool::operator=(Spool &&other) noexcept
{
    if (this == &other)
        return *this;
    Clear();
    columns_ = other.columns_;
    groupRecords_ = other.groupRecords_;
    records_ = other.records_;
    open_ = std::move(other.open_);
    loaded_ = std::move(other.loaded_);
    at_ = std::move(other.at_);
    stored_ = std::move(other.stored_);
    file_ = std::exchange(other.file_, INVALID_HANDLE_VALUE);
    fileSize_ = other.fileSize_;
    window_ = std::move(other.window_);
    windowAt_ = other.windowAt_;
    folder_ = std::move(other.folder_);
    other.Clear();
    return *this;
}

void Spool::Start(size_t columns, size_t groupRecords)
{
    Clear();
    columns_ = columns;
    groupRecords_ = std::max<size_t>(1, groupRecords);
    open_.index = 0;
}

void Spool::Clear()
{
    if (file_ != INVALID_HANDLE_VALUE)
        CloseHandle(file_);  // and the system deletes it
    file_ = INVALID_HANDLE_VALUE;
    fileSize_ = 0;
    stored_ = TextBlock{};
    at_.clear();
    open_ = Group{};
    loaded_ = Group{};
    window_ = TextBlock{};
    windowAt_ = 0;
    records_ = 0;
}

int Spool::Begin()
{
    if (open_.records < groupRecords_)
        return IVLIB_OK;
    if (int failure = Store(open_))
        return failure;  // the group stays open, and is stored at the next try
    open_.bytes.Clear();
    open_.starts.clear();
    open_.records = open_.kept = 0;
    ++open_.index;
    open_.first = records_ + 1;
    return IVLIB_OK;
}

int Spool::Find(size_t record, size_t column, Cell *cell)
{
    const size_t index = (record - 1) / groupRecords_;
    const Group *group = index == open_.index ? &open_ : &loaded_;
    if (group->index != index) {
        if (int failure = Load(index))
            return failure;
    }
    ReadCell(group->bytes.data() + group->starts[(record - group->first) * columns_ + column], cell);
    return IVLIB_OK;
}

int Spool::Store(const Group &group)
{
    const uint64_t at = fileSize_ + stored_.size();
    if (at_.size() == at_.capacity())
        at_.reserve(2 * at_.size() + 64);  // so that the push_back below cannot throw
    if (file_ == INVALID_HANDLE_VALUE && stored_.size() + group.bytes.size() > SpoolMemoryBound())
        if (int failure = OpenFile())
            return failure;
    if (file_ != INVALID_HANDLE_VALUE && stored_.size() >= kFileChunk)
        if (int failure = WriteOut())
            return failure;
    stored_.Append(group.bytes.data(), group.bytes.size());
    at_.push_back(at);
    return IVLIB_OK;
}

int Spool::OpenFile()
{
    folder_ = TemporaryFolder();
    // A name no other statement or process has; the system deletes the file
    // when its last handle closes, whoever closes it.
    DWORD error = ERROR_PATH_NOT_FOUND;
    for (int tries = 0; tries < 100 && file_ == INVALID_HANDLE_VALUE && !folder_.empty(); ++tries) {
        const std::wstring name = folder_ + kSpoolPrefix + ThisProcess() + L"-" +
                                  std::to_wstring(InterlockedIncrement(&fileNumber)) + L".spool";
        file_ = CreateOwnerOnlyFile(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
        error = GetLastError();
        if (file_ == INVALID_HANDLE_VALUE && error != ERROR_FILE_EXISTS)
            break;
    }
    if (file_ == INVALID_HANDLE_VALUE)
        return Failed(error);
    return IVLIB_OK;
}

int Spool::WriteOut()
{
    size_t written = 0;
    while (written < stored_.size()) {
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(stored_.size() - written, 1u << 30));
        DWORD wrote = 0;
        // At its place, never at the file pointer: a read back (Load) moves that.
        OVERLAPPED at = {};
        const uint64_t offset = fileSize_ + written;
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        if (!WriteFile(file_, stored_.data() + written, piece, &wrote, &at) || wrote == 0) {
            const DWORD error = GetLastError();
            // What did not reach the file stays where it was: cut the file
            // back to the groups it holds whole.
            LARGE_INTEGER end;
            end.QuadPart = static_cast<LONGLONG>(fileSize_);
            SetFilePointerEx(file_, end, nullptr, FILE_BEGIN);
            SetEndOfFile(file_);
            return Failed(error ? error : ERROR_DISK_FULL);
        }
        written += wrote;
    }
    fileSize_ += stored_.size();
    // A chunk's worth from now on, kept from one chunk to the next (grown
    // anew, each would be fresh pages), but not the memory bound's worth.
    if (stored_.capacity() > 4 * kFileChunk)
        stored_ = TextBlock{};
    else
        stored_.Clear();
    return IVLIB_OK;
}

int Spool::Failed(DWORD error)
{
    const std::string folder = folder_.empty() ? "(no temporary folder)" : HostFromUtf16(folder_.data(), folder_.size());
    return Fail(Failure::SpoolUnwritable, folder.c_str(), SystemText(error).c_str());
}

int Spool::Load(size_t index)
{
    const uint64_t begin = at_[index];
    const uint64_t end = index + 1 < at_.size() ? at_[index + 1] : fileSize_ + stored_.size();
    const size_t size = static_cast<size_t>(end - begin);
    loaded_.bytes.Clear();
    loaded_.starts.clear();
    if (begin >= fileSize_) {
        loaded_.bytes.Append(stored_.data() + (begin - fileSize_), size);
    } else {
        // From the file a chunk at a time: a read under Wine costs as much as
        // copying a few hundred kilobytes.
        if (begin < windowAt_ || end > windowAt_ + window_.size()) {
            window_.Clear();
            windowAt_ = begin;
            const size_t want = static_cast<size_t>(std::min<uint64_t>(fileSize_ - begin, std::max<uint64_t>(size, kFileChunk)));
            OVERLAPPED at = {};
            at.Offset = static_cast<DWORD>(begin);
            at.OffsetHigh = static_cast<DWORD>(begin >> 32);
            DWORD read = 0;
            if (!ReadFile(file_, window_.Reserve(want), static_cast<DWORD>(want), &read, &at) || read != want)
                return Failed(GetLastError());
            window_.Grow(want);
        }
        loaded_.bytes.Append(window_.data() + (begin - windowAt_), size);
    }
    for (size_t at = 0; at < size;) {
        loaded_.starts.push_back(static_cast<uint32_t>(at));
        Cell cell;
        at += ReadCell(loaded_.bytes.data() + at, &cell);
    }
    loaded_.index = index;
    loaded_.first = index * groupRecords_ + 1;
    return IVLIB_OK;
}

}  // namespace ivlib
