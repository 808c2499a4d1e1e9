// The statements of a script through kolv32.dll (over ivlib.dll), as a host
// calls it: KOLVExecSQL_, then the columns, the count and the records.  Text
// goes to kolv32.dll in the process's code page and comes back from it so;
// the outcome is UTF-8 (outcome.h).
#include <windows.h>

#include <cstdlib>

#include "adapter_module.h"
#include "ivlib.h"
#include "kolv32.h"
#include "outcome.h"

using namespace differential;

namespace {

// The "SQL Warning" box of a failing statement would wait for a click; its
// text is qeErrMsg's, which the outcome reads.
int WINAPI NoBox(HWND, LPCSTR, LPCSTR, UINT) { return IDOK; }

std::string Convert(const std::string &text, UINT from, UINT to)
{
    if (text.empty())
        return text;
    std::wstring wide(MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), nullptr, 0), L'\0');
    MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), &wide[0], static_cast<int>(wide.size()));
    std::string out(WideCharToMultiByte(to, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr),
                    '\0');
    WideCharToMultiByte(to, 0, wide.data(), static_cast<int>(wide.size()), &out[0], static_cast<int>(out.size()), nullptr,
                        nullptr);
    return out;
}
std::string ToHost(const std::string &utf8) { return Convert(utf8, CP_UTF8, CP_ACP); }
std::string FromHost(const std::string &host) { return Convert(host, CP_ACP, CP_UTF8); }

// The SQLSTATE of qeErrMsg's "[SQLSTATE] text", "rolled back" for the COMMIT
// of a failed PostgreSQL transaction (which the server answers with a
// rollback and no error: the library tells it), or "" for a failure of the
// library's own.
std::string State()
{
    const char *message = qeErrMsg();
    if (message && std::strstr(message, "the transaction was rolled back, not "))
        return "rolled back";
    if (message && message[0] == '[' && std::strlen(message) > 6 && message[6] == ']')
        return std::string(message + 1, 5);
    return "";
}

std::string Message()
{
    const char *message = qeErrMsg();
    return message ? FromHost(message) : "";
}

void Run(int connection, const std::string &sql)
{
    Outcome outcome;
    const int statement = KOLVExecSQL_(connection, ToHost(sql).c_str());
    if (statement <= 0) {
        outcome.Error(State(), "execute", Message());
        outcome.Print();
        return;
    }
    const int columns = KOLVNumCols_(statement);
    if (columns < 0) {
        outcome.Error(State(), "execute", Message());
    } else if (columns == 0) {
        outcome.Ok(KOLVFetchNumRecs_(statement));
    } else {
        std::vector<std::string> names;
        for (int c = 1; c <= columns; ++c) {
            char name[IVLIB_NAME_CAPACITY] = "";
            KOLVColNameBuf_(c, 0, statement, name);
            names.push_back(FromHost(name));
        }
        // Counted before the first fetch: the records read ahead to count
        // them must still come, in order.
        const int count = KOLVFetchNumRecs_(statement);
        outcome.Columns(names);
        int records = 0, fetched;
        // A failure of the library's own has no SQLSTATE: its state is "".
        bool failed = false;
        std::string state, message;
        std::vector<char> buffer(1 << 16);
        while (!failed && (fetched = KOLVFetchNext_(statement)) == IVLIB_OK) {
            std::vector<Value> row;
            for (int c = 1; c <= columns && !failed; ++c) {
                const int code = KOLVValCharBufLimit_(statement, c, buffer.data(), static_cast<int>(buffer.size()));
                failed = code < 0 || code == IVLIB_TRUNCATED;
                if (failed) {
                    state = code < 0 ? State() : "cut";
                    message = code < 0 ? Message() : "column " + std::to_string(c);
                } else {
                    row.push_back({code == IVLIB_NULL_VALUE, FromHost(buffer.data())});
                }
            }
            outcome.Row(row);
            ++records;
        }
        if (failed)
            outcome.Error(state, "fetch", message);
        else if (fetched < 0)
            outcome.Error(State(), "fetch", Message());
        else
            outcome.EndRows(count == records ? "" : ",\"count\":" + std::to_string(count));
    }
    KOLVQryFree_(statement);
    outcome.Print();
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: kolv32_host.exe CONNECTION_FILE SCRIPT|--info\n");
        return 2;
    }
    BinaryOutput();
    // The text of the script and of the outcome is converted through it.
    std::printf("{\"code page\":%u}\n", GetACP());
    HookImport(GetModuleHandleA("kolv32.dll"), "USER32.dll", "MessageBoxA", reinterpret_cast<const void *>(&NoBox));
    if (KOLVLibInit_() != IVLIB_OK) {
        std::fprintf(stderr, "kolv32_host: KOLVLibInit_: %s\n", qeErrMsg());
        return 1;
    }
    const int connection = KOLVConnect_(ToHost(ConnectionOf(argv[1])).c_str());
    if (connection <= 0) {
        std::fprintf(stderr, "kolv32_host: KOLVConnect_: %s\n", qeErrMsg());
        return 1;
    }
    if (std::strcmp(argv[2], "--info") == 0) {
        for (const InfoItem &item : kInfoItems) {
            char buffer[IVLIB_INFO_CAPACITY] = "";
            const int code = KOLVGetODBCInfoCharBuf_(connection, item.type, buffer);
            PrintInfo(item, code, FromHost(buffer), code < 0 ? State() : "");
        }
    } else if (!RunScript("kolv32_host", argv[2], [&](const std::string &sql) { Run(connection, sql); })) {
        return 1;
    }
    KOLVDisconnect_(connection);
    KOLVLibTerm_();
    return 0;
}
