// spool.cpp: the records a statement has read: memory, then a temporary file.
// Built on driver_text.h, and so on every layer below it.
#pragma once

#include "driver_text.h"

namespace ivlib {

// Bytes that grow at their end without being cleared first.
class TextBlock {
public:
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    const char *data() const { return data_.get(); }
    void Clear() { size_ = 0; }
    void Truncate(size_t n) { size_ = std::min(size_, n); }
    // Room for n more bytes at the end, not counted until Grow(n).
    char *Reserve(size_t n)
    {
        if (size_ + n > capacity_) {
            size_t capacity = std::max(capacity_ * 2, size_ + n + 4096);
            std::unique_ptr<char[]> grown(new char[capacity]);
            if (size_)
                std::memcpy(grown.get(), data_.get(), size_);
            data_ = std::move(grown);
            capacity_ = capacity;
        }
        return data_.get() + size_;
    }
    void Grow(size_t n) { size_ += n; }
    void Append(const void *bytes, size_t n)
    {
        std::memcpy(Reserve(n), bytes, n);
        size_ += n;
    }

private:
    std::unique_ptr<char[]> data_;
    size_t size_ = 0, capacity_ = 0;
};

// IVLIB_SPOOL_MEMORY: the bytes of a statement's records kept in memory;
// and the value as set, when it is no size the library takes (then the
// default holds), or nullptr.
size_t SpoolMemoryBound();
const char *RefusedSpoolMemory();

// A size as the library's settings take one: digits, then K, M or G (either
// case) or nothing, from 0 to 1G.  False for anything else.
bool ReadSize(const std::wstring &value, size_t *bytes);

// Removes the spool files that processes no longer running left in the
// temporary folder (a process killed with its Wine server never closes its
// files); a file still open is never removed.  At the first qeLibInit.
void RemoveLeftSpools();

// The records a streaming statement has read from the driver, as the
// driver gave them, kept for moving back: in memory up to a bound
// (IVLIB_SPOOL_MEMORY), past it in a temporary file that only its user may
// open, and that the system deletes when it is closed (by the statement, at
// unload, or by the process's end); what a process killed with its Wine
// server leaves, the next start of the library removes.  Records are stored in groups of a fixed
// number, one index entry a group; a cell is a header word (its length, and
// its flags in the top bits) followed by its bytes:
//
//   | length | flags | bytes ... | length | flags | bytes ... |
class Spool {
public:
    static constexpr uint32_t kNull = 1u << 31;  // SQL NULL
    static constexpr uint32_t kCut = 1u << 30;   // the driver gave only this much of it
    static constexpr uint32_t kLengthMask = kCut - 1;
    struct Cell {
        const char *data;
        uint32_t length, flags;
    };

    Spool() = default;
    Spool(const Spool &) = delete;
    Spool &operator=(const Spool &) = delete;
    Spool &operator=(Spool &&other) noexcept;  // this one's file closed, the other's taken
    ~Spool();

    void Start(size_t columns, size_t groupRecords);  // empty, for a new result
    void Clear();                                     // empty, its file closed
    size_t records() const { return records_; }
    // Whether all of it is in memory, and how many bytes it holds there.
    bool InMemory() const { return file_ == INVALID_HANDLE_VALUE; }
    size_t bytes() const { return stored_.size() + open_.bytes.size(); }

    // A record: Begin (IVLIB_OK, or the failure to store the records before
    // it, which stay readable), its cells in column order, End.
    int Begin();
    void Add(const char *value, size_t length, uint32_t flags)
    {
        open_.starts.push_back(static_cast<uint32_t>(open_.bytes.size()));
        AddCell(open_.bytes, value, length, flags);
    }
    // The cell in the form above that begins at at: returns its bytes, header and all.
    static size_t ReadCell(const char *at, Cell *cell)
    {
        uint32_t header;
        std::memcpy(&header, at, sizeof header);
        cell->data = at + sizeof header;
        cell->length = header & kLengthMask;
        cell->flags = header & ~kLengthMask;
        return sizeof header + cell->length;
    }
    // A cell in the form above at the end of bytes, for records put
    // together elsewhere.
    static void AddCell(TextBlock &bytes, const char *value, size_t length, uint32_t flags)
    {
        const uint32_t header = static_cast<uint32_t>(std::min<size_t>(length, kLengthMask)) | flags;
        char *to = bytes.Reserve(sizeof header + length);
        std::memcpy(to, &header, sizeof header);
        if (length)
            std::memcpy(to + sizeof header, value, length);
        bytes.Grow(sizeof header + length);
    }
    void End()
    {
        ++open_.records;
        ++records_;
        open_.kept = open_.bytes.size();
    }
    // Drops the cells of a record not ended.
    void Abandon()
    {
        open_.bytes.Truncate(open_.kept);
        open_.starts.resize(open_.records * columns_);
    }
    // The cell of record (from 1, at most records()) in column (from 0),
    // valid until the next call: IVLIB_OK or a failure to read it back.
    int Find(size_t record, size_t column, Cell *cell);

private:
    struct Group {
        size_t index = SIZE_MAX;  // the group's number, from 0
        size_t first = 1;         // its first record's number
        size_t records = 0;
        size_t kept = 0;          // bytes of its ended records
        TextBlock bytes;
        std::vector<uint32_t> starts;  // of each cell in bytes
    };
    int Store(const Group &group);
    int OpenFile();
    int WriteOut();
    int Failed(DWORD error);
    int Load(size_t index);

    size_t columns_ = 0, groupRecords_ = 1, records_ = 0;
    Group open_;                 // the group being read from the driver
    Group loaded_;               // a stored group read back
    std::vector<uint64_t> at_;   // where each stored group begins
    TextBlock stored_;           // stored groups not (yet) in the file, which holds those before
    HANDLE file_ = INVALID_HANDLE_VALUE;
    uint64_t fileSize_ = 0;
    TextBlock window_;           // of the file, from windowAt_
    uint64_t windowAt_ = 0;
    std::wstring folder_;
};

}  // namespace ivlib
