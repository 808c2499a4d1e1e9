// Every entry point against the table in entry_points.h: the library call it
// makes (places, fixed values, the two quirks), its result width, its
// follow-up call, whether it reports, and the stack it leaves.
#include <cstring>
#include <random>

#include "entry_points.h"
#include "fixture.h"

namespace {

// Works out the narrowing apart from the adapter's own narrow(), so a mistake there cannot hide in
// the expectation.
int32_t Low16(uint32_t value) { return static_cast<int16_t>(value & 0xFFFF); }

class ForwardingTest : public AdapterTest {
protected:
    void ResetLog()
    {
        recorder_reset();
        recorder_set_result("GetFocus", kFocusWindow);
        recorder_set_result("MessageBoxA", IDOK);
    }

    // One call of e with the host's args while its library function gives
    // libraryResult; checks everything that the call did against the table.
    void Check(const EntryPoint &e, const std::vector<uint32_t> &host, uint32_t libraryResult)
    {
        SCOPED_TRACE(::testing::Message() << e.name << " with library result 0x" << std::hex << libraryResult);
        ResetLog();
        if (e.library)
            recorder_set_result(e.library, libraryResult);
        // The complement differs from libraryResult in every bit, the low 16 included. If
        // KOLVConnect_ returned this result instead of the one from qeConnect, the width check at
        // the end would fail.
        recorder_set_result("qeSetSelectOptions", ~libraryResult);

        uint32_t result = Invoke(e.name, host);
        const std::vector<LoggedCall> log = Log();
        const int32_t narrowed = Low16(libraryResult);
        size_t next = 0;
        // Consumes the log in order; each check below takes what the one before it left, so the
        // checks must follow the order of the adapter's calls.
        auto take = [&]() { return next < log.size() ? log[next++] : LoggedCall{"<nothing>", {}}; };

        if (e.library) {
            LoggedCall call = take();
            EXPECT_EQ(call.name, e.library);
            // Fatal, because the loop below indexes call.args by place.
            ASSERT_EQ(call.args.size(), e.places.size()) << call;
            for (size_t i = 0; i < e.places.size(); ++i) {
                const Place &place = e.places[i];
                const uint32_t got = call.args[i];
                switch (place.kind) {
                case Place::Host:
                    EXPECT_EQ(got, host[place.value]) << "place " << i;
                    break;
                case Place::HostLow16:
                    // The expected value is sign-extended back to 32 bits: a host value of
                    // 0x00018000 must arrive as 0xFFFF8000, not as 0x8000.
                    EXPECT_EQ(got, static_cast<uint32_t>(Low16(host[place.value]))) << "place " << i;
                    break;
                case Place::Fixed:
                    EXPECT_EQ(got, place.value) << "place " << i;
                    break;
                case Place::AnyName:
                case Place::EmptyText: {
                    const char *want = place.kind == Place::AnyName ? "*" : "";
                    // The range, with its terminating NUL, is checked before the text is read, so
                    // a wrong pointer ends in a failed assertion and not in an access violation.
                    ASSERT_TRUE(InReadOnlyData(module_, got, std::strlen(want) + 1)) << "place " << i;
                    EXPECT_STREQ(Text(got), want) << "place " << i;
                    break;
                }
                }
            }
        }
        if (e.setsSelectOptions) {
            EXPECT_EQ(take(), (LoggedCall{"qeSetSelectOptions", {static_cast<uint32_t>(narrowed), 106}}));
        }

        // Decided on the narrowed value, like the adapter's own tests: with 0x10000 from the
        // library, KOLVSQLExecute_ stays silent and KOLVExecSQL_ shows its box.
        const bool shows = e.report == Report::Always || (e.report == Report::WhenNonzero && narrowed != 0) ||
                           (e.report == Report::WhenZero && narrowed == 0);
        if (shows)
            ExpectReport(log, &next, kFocusWindow, e.title);
        // Everything expected has been taken by now, so anything left in the log is a call the
        // table does not allow.
        EXPECT_EQ(next, log.size()) << "unexpected further call: " << (next < log.size() ? log[next] : LoggedCall{});

        switch (e.width) {
        case Width::Narrow: EXPECT_EQ(result, static_cast<uint32_t>(narrowed)); break;
        case Width::Wide: EXPECT_EQ(result, libraryResult); break;
        case Width::One: EXPECT_EQ(result, 1u); break;
        }
    }
};

// Values on both sides of the 16-bit and 32-bit sign limits, and some whose halves disagree:
// 0x10000 is nonzero but narrows to 0, and 0xFFFF0005 is negative as a whole but narrows to 5.
const uint32_t kEdgeResults[] = {0, 1, 0xFFFFFFFF, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x12345,
                                 0xFFFF0005, 0x80000000, 0x7FFFFFFF, 70000};

TEST_F(ForwardingTest, EveryEntryPointOnEdgeVectors)
{
    for (const EntryPoint &e : EntryPoints()) {
        std::vector<std::vector<uint32_t>> vectors;
        // The last fill has bit 15 set and a bit above it, so a place that is wrongly narrowed, or
        // wrongly left whole, changes visibly.
        for (uint32_t fill : {0u, 0xFFFFFFFFu, 0x80000000u, 0x00018000u})
            vectors.emplace_back(e.argc, fill);
        std::vector<uint32_t> distinct;
        // Gives each argument its own value, 0x11119111, then 0x2222A222 and so on, so that two
        // exchanged places show up. The equal fills above cannot reveal that.
        for (int i = 0; i < e.argc; ++i)
            distinct.push_back(0x11111111u * (i + 1) + 0x8000u);
        vectors.push_back(distinct);

        for (const auto &host : vectors)
            for (uint32_t libraryResult : kEdgeResults)
                Check(e, host, libraryResult);
    }
}

// The adapter checks nothing, so every 32-bit value must arrive bit for bit.
TEST_F(ForwardingTest, EveryEntryPointOnSeededRandomVectors)
{
    // A fixed seed repeats the same sequence on each run, so a failure can be reproduced.
    std::mt19937 random(20261220);
    for (const EntryPoint &e : EntryPoints()) {
        for (int round = 0; round < 200; ++round) {
            std::vector<uint32_t> host;
            for (int i = 0; i < e.argc; ++i)
                host.push_back(random());
            Check(e, host, random());
            // Stops at the first bad call; one broken rule could otherwise fail in thousands of
            // the 5600 rounds.
            if (HasFailure())
                return;
        }
    }
}

TEST_F(ForwardingTest, NarrowKeepsTheLow16BitsSignedAndWideKeepsAll32)
{
    struct Row { uint32_t library; int32_t narrow; int32_t wide; };
    // The library result, then what a narrow and a wide entry point must return for it. 70000 is
    // 0x11170, whose low half 0x1170 is 4464.
    const Row rows[] = {
        {0x00012345, 9029, 0x12345},   {0x0001FFFF, -1, 0x1FFFF},   {0x00008000, -32768, 0x8000},
        {0xFFFF0005, 5, -65531},       {65535, -1, 65535},          {32768, -32768, 32768},
        {65536, 0, 65536},             {0xFFFFFFFF, -1, -1},        {32767, 32767, 32767},
        {70000, 4464, 70000},          {0x80000000, 0, INT32_MIN},  {0, 0, 0},
    };
    for (const EntryPoint &e : EntryPoints()) {
        // KOLVErrMsg_ has no library function whose result could be set, and its answer is
        // constant.
        if (e.width == Width::One)
            continue;
        for (const Row &row : rows) {
            ResetLog();
            recorder_set_result(e.library, row.library);
            int32_t result = static_cast<int32_t>(Invoke(e.name, std::vector<uint32_t>(e.argc, 7)));
            EXPECT_EQ(result, e.width == Width::Narrow ? row.narrow : row.wide)
                << e.name << " with library result 0x" << std::hex << row.library;
        }
    }
}

TEST_F(ForwardingTest, FetchRandomPassesOnlyTheLow16BitsOfTheRecordNumber)
{
    struct Row { int32_t host; int32_t passed; };
    // The host's number and what the library must get. -32769 is 0xFFFF7FFF, so its low half comes
    // out as the positive 32767.
    const Row rows[] = {{32767, 32767}, {32768, -32768}, {65535, -1},     {65536, 0},
                        {70000, 4464},  {-1, -1},        {-32768, -32768}, {-32769, 32767}};
    for (const Row &row : rows) {
        ResetLog();
        // The statement has bits set in its upper half too, which shows that only the record
        // number is cut.
        Invoke("KOLVFetchRandom_", {0xCAFE0001, static_cast<uint32_t>(row.host)});
        EXPECT_EQ(Log(), (std::vector<LoggedCall>{{"qeFetchRandom", {0xCAFE0001, static_cast<uint32_t>(row.passed)}}}))
            << "record number " << row.host;
    }
}

TEST_F(ForwardingTest, ColNameBufNeverReadsItsSecondAndPassesThirdFirstFourth)
{
    for (uint32_t second : {0u, 1u, 0xFFFFFFFFu, 0x12345678u}) {
        ResetLog();
        Invoke("KOLVColNameBuf_", {10, second, 30, 40});
        // The same call with column and statement exchanged: the log must follow the positions,
        // whatever the values are.
        Invoke("KOLVColNameBuf_", {30, second, 10, 40});
        EXPECT_EQ(Log(), (std::vector<LoggedCall>{{"qeColNameBuf", {30, 10, 40}}, {"qeColNameBuf", {10, 30, 40}}}))
            << "second argument 0x" << std::hex << second;
    }
}

TEST_F(ForwardingTest, ValCharBufIsValCharBufLimitWithALimitOfZero)
{
    ResetLog();
    Invoke("KOLVValCharBuf_", {5, 0xFFFFFFFF, 0x00401000});
    Invoke("KOLVValCharBufLimit_", {5, 0xFFFFFFFF, 0x00401000, 0});
    const std::vector<LoggedCall> log = Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], log[1]);

    // Unlike the record number of KOLVFetchRandom_, the limit must arrive with all 32 bits.
    for (uint32_t limit : {1u, 255u, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu}) {
        ResetLog();
        Invoke("KOLVValCharBufLimit_", {5, 2, 0x00401000, limit});
        ASSERT_EQ(Log().size(), 1u);
        EXPECT_EQ(Log()[0].args[4], limit);
    }
}

// "*" and the empty text are one static text each: ivlib.dll may keep the
// addresses after the call returns.
TEST_F(ForwardingTest, FixedTextsKeepOneAddressInReadOnlyData)
{
    ResetLog();
    Invoke("KOLVTables_", {1, 2});
    // A second call with other arguments, a null pattern among them, must still pass the same
    // address for "*".
    Invoke("KOLVTables_", {3, 0});
    Invoke("KOLVValCharBuf_", {1, 2, 3});
    Invoke("KOLVValCharBufLimit_", {4, 5, 6, 7});
    const std::vector<LoggedCall> log = Log();
    ASSERT_EQ(log.size(), 4u);

    const uint32_t anyName = log[0].args[1];
    EXPECT_EQ(log[0].args[3], anyName);
    EXPECT_EQ(log[1].args[1], anyName);
    EXPECT_EQ(log[1].args[3], anyName);
    // Two bytes: the star and its NUL.
    ASSERT_TRUE(InReadOnlyData(module_, anyName, 2));
    EXPECT_STREQ(Text(anyName), "*");

    const uint32_t empty = log[2].args[3];
    EXPECT_EQ(log[3].args[3], empty);
    ASSERT_TRUE(InReadOnlyData(module_, empty, 1));
    EXPECT_EQ(Text(empty)[0], '\0');
}

TEST_F(ForwardingTest, ConnectHandsTheNarrowedHandleToSelectOptionsWhateverItIs)
{
    struct Row { uint32_t connect; uint32_t handle; };
    // What qeConnect gives and the handle expected from it. 0x10000 narrows to 0, and the
    // follow-up call is still expected with that 0.
    const Row rows[] = {{0, 0}, {0x10000, 0}, {0x8000, 0xFFFF8000}, {0x12345, 0x2345}, {0xFFFF, 0xFFFFFFFF}, {7, 7}};
    for (const Row &row : rows) {
        // The result of qeSetSelectOptions is varied to show that it never reaches the host.
        for (uint32_t selectOptions : {0u, 0xFFFFFFFFu, 1u}) {
            ResetLog();
            recorder_set_result("qeConnect", row.connect);
            recorder_set_result("qeSetSelectOptions", selectOptions);
            EXPECT_EQ(Invoke("KOLVConnect_", {0x00405060}), row.handle);
            EXPECT_EQ(Log(), (std::vector<LoggedCall>{{"qeConnect", {0x00405060}}, {"qeSetSelectOptions", {row.handle, 106}}}))
                << "qeConnect gave 0x" << std::hex << row.connect;
        }
    }
}

}  // namespace
