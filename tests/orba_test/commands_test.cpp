// SPDX-License-Identifier: BSD-2-Clause
// The built program on archives made with the writer: information lines,
// listing, selection by masks, test results, read errors, CRC-32 failures,
// timing and chunk tracing.
#include "tester_fixture.h"

namespace {

using namespace testerfx;

// Right-aligned column of the listing.
std::string col13(const std::string &s) { return std::string(13 - s.size(), ' ') + s; }

// Members of the archive most tests use; stored (level -1) so that the
// packed sizes are known.
ArchivePlan basic_plan() {
    ArchivePlan a;
    // Each member is name, data, comment, time and level. The set covers what the tests below
    // need: two files called c.txt in different directories, a time of zero, a member without
    // data, and a name that looks like an option. The order matters as well, since
    // DebugBufferingTracesChunkReads refers to members by their position: x/c.txt is number 4,
    // counted from zero.
    a.members = {
        {"a.txt", text("hello\n"), "", 1700000000, -1},
        {"docs/readme.md", Bytes(70000, 'x'), "Docs", 0, -1},
        {"docs/sub/c.txt", text("c in docs/sub\n"), "", 1234567890, -1},
        {"empty", {}, "", 1700000000, -1},
        {"x/c.txt", text("c in x\n"), "misc", 1700000000, -1},
        {"-q", text("dash\n"), "", 1700000000, -1},
    };
    return a;
}

// The lines -l prints for basic_plan, in archive order and without their ends, so that -t can
// share them. Times are in UTC: 1700000000 gives 2023/11/14 22:13:20, and a time of zero gives
// 1900/01/00 00:00:00. The empty member shows 100%, a case where dividing packed by unpacked size
// has no answer. A change to a member in basic_plan has to be repeated here.
const std::vector<std::string> kBasicListing = {
    " " + col13("6") + " " + col13("6") + " 100%  2023/11/14 22:13:20  363A3020  a.txt",
    " " + col13("70,000") + " " + col13("70,000") +
        " 100%  1900/01/00 00:00:00  C5614828  docs/readme.md -/- [Docs]",
    " " + col13("14") + " " + col13("14") + " 100%  2009/02/13 23:31:30  8AEEC638  docs/sub/c.txt",
    " " + col13("0") + " " + col13("0") + " 100%  2023/11/14 22:13:20  00000000  empty",
    " " + col13("7") + " " + col13("7") + " 100%  2023/11/14 22:13:20  503B453C  x/c.txt -/- [misc]",
    " " + col13("5") + " " + col13("5") + " 100%  2023/11/14 22:13:20  324C684E  -q",
};

// The tail goes after every line, not just the last: "\n" gives the output of -l and " ... OK\n"
// that of -t.
std::string joined(const std::vector<std::string> &lines, const std::string &tail) {
    std::string s;
    for (const std::string &l : lines) s += l + tail;
    return s;
}

class Commands : public testing::Test {
protected:
    // Runs before each test, so every test starts with its own directory and a fresh basic.orba.
    // DamagedArchive adds a second archive to it.
    void SetUp() override { write_file(dir / "basic.orba", make_archive(basic_plan())); }
    RunResult run(std::vector<std::string> args) { return run_tester(args, dir.path()); }
    ScratchDir dir;
};

TEST_F(Commands, ListingLines) {
    const RunResult r = run({"-l", "-i", "basic.orba"});
    // The whole output is compared. The archive has no signature, so no note about checking one
    // comes before the lines.
    EXPECT_EQ(r.out, joined(kBasicListing, "\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Commands, TestPrintsOkPerMember) {
    RunResult r = run({"-t", "-i", "basic.orba"});
    EXPECT_EQ(r.out, joined(kBasicListing, " ... OK\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    // The library's debug notes show only at the default quiet level.
    EXPECT_NE(r.debug, "");
    // One -q silences the member lines and the notes, for list and test alike.
    for (const char *cmd : {"-t", "-l"}) {
        r = run({cmd, "-q", "-i", "basic.orba"});
        EXPECT_EQ(r.out, "") << cmd;
        EXPECT_EQ(r.debug, "") << cmd;
        EXPECT_EQ(r.status, 0) << cmd;
    }
}

// The member names a listing shows, in order.
std::vector<std::string> listed_names(const std::string &out) {
    std::vector<std::string> names;
    size_t pos = 0;
    while (pos < out.size()) {
        // The text is cut at each newline, and pos moves on to just behind it.
        const size_t end = out.find('\n', pos);
        const std::string line = out.substr(pos, end - pos);
        pos = end + 1;
        // The name starts at column 66: two columns of 1 + 13, then 7 for " 100%  ", 19 for the
        // date and time, 2 blanks, 8 for the checksum and 2 more blanks. A shorter line, or one
        // that does not begin with a blank, is kept whole in angle brackets, so a warning shows up
        // in the result instead of being dropped.
        if (line.size() < 66 || line[0] != ' ') {
            names.push_back("<" + line + ">");
            continue;
        }
        std::string name = line.substr(66);
        // Cuts off the member's comment: "x/c.txt -/- [misc]" becomes "x/c.txt".
        const size_t g = name.find(" -/- [");
        names.push_back(g == std::string::npos ? name : name.substr(0, g));
    }
    return names;
}

// A single name that begins with "<FATAL" marks a command line that is refused; its text is then
// looked for in the error output, and err is not used.
struct SelectCase {
    std::vector<std::string> args;
    std::vector<std::string> names;   // "<line>" for a line that is no listing line
    std::string err;
};

TEST_F(Commands, SelectionByMasks) {
    // Climbs above the top: the first ".." undoes "abc" and the second has nothing left to undo.
    // The mask "docs/x/../sub///./" also holds a "..", but stays inside and is reduced to
    // "docs/sub/".
    const std::string bad = "/abc/../../fghij/../myfile";
    const std::vector<std::string> all = {"a.txt", "docs/readme.md", "docs/sub/c.txt",
                                          "empty", "x/c.txt", "-q"};
    const std::vector<std::string> none = {"<WARNING: no files!>"};
    // Matching ignores case, and a backslash counts as a slash. A skipped mask does not spoil the
    // others: the bad name together with "a.txt" still lists a.txt.
    const std::vector<SelectCase> cases = {
        {{"-l"}, all, ""},
        {{"-l", "--"}, all, ""},
        {{"--list=*"}, all, ""},
        // A name without a directory selects that last name in every directory.
        {{"-l", "c.txt"}, {"docs/sub/c.txt", "x/c.txt"}, ""},
        {{"-l", "C.TXT"}, {"docs/sub/c.txt", "x/c.txt"}, ""},
        {{"-l", "*.txt"}, {"a.txt", "docs/sub/c.txt", "x/c.txt"}, ""},
        // A mask ending in "/" selects everything below that directory.
        {{"-l", "docs/"}, {"docs/readme.md", "docs/sub/c.txt"}, ""},
        {{"-l", "docs/x/../sub///./"}, {"docs/sub/c.txt"}, ""},
        {{"-l", "docs\\readme.md"}, {"docs/readme.md"}, ""},
        {{"-l", "/DOCS/README.MD"}, {"docs/readme.md"}, ""},
        {{"-l", "./a.txt"}, {"a.txt"}, ""},
        // A path matches whole paths only, component by component.
        {{"-l", "Docs/Sub/C.txt"}, {"docs/sub/c.txt"}, ""},
        {{"-l", "sub/c.txt"}, none, ""},
        {{"-l", "docs/sub"}, none, ""},
        {{"-l", "docs/*/c.txt"}, {"docs/sub/c.txt"}, ""},
        // Several masks: their union, each member once, in archive order.
        {{"-l", "x/c.txt", "-l", "a.txt", "A.txt"}, {"a.txt", "x/c.txt"}, ""},
        {{"-t", "empty", "--test=a.txt", "-l"}, {"<FATAL: conflicting commands!>"}, ""},
        // "--" makes the rest masks; "-q" right after -l is an option.
        {{"-l", "--", "-q"}, {"-q"}, ""},
        {{"-l", "nothing*"}, none, ""},
        {{"-l", ""}, none, ""},
        {{"-l", "[ab"}, none, ""},
        {{"-l", bad}, none, "WARNING: skipped bad file name: <" + bad + ">\n"},
        {{"-l", bad, "a.txt"}, {"a.txt"}, "WARNING: skipped bad file name: <" + bad + ">\n"},
    };
    for (const SelectCase &c : cases) {
        std::vector<std::string> args = c.args;
        // The archive goes in front because some cases contain "--", which turns everything after
        // it into masks; added at the end, "-i basic.orba" would no longer be read as an option.
        args.insert(args.begin(), {"-i", "basic.orba"});
        std::string line;
        for (const std::string &a : c.args) line += " [" + a + "]";
        const RunResult r = run(args);
        // rfind with position 0 tests only for a prefix.
        if (c.names.size() == 1 && c.names[0].rfind("<FATAL", 0) == 0) {
            // Removes the angle brackets: "<FATAL: conflicting commands!>" is compared as "FATAL:
            // conflicting commands!" and a newline.
            EXPECT_EQ(r.err, c.names[0].substr(1, c.names[0].size() - 2) + "\n") << line;
            EXPECT_EQ(r.status, 1) << line;
            continue;
        }
        EXPECT_EQ(listed_names(r.out), c.names) << line;
        EXPECT_EQ(r.err, c.err) << line;
        // Selecting nothing, or skipping a bad mask, is only a warning, so the status stays 0.
        EXPECT_EQ(r.status, 0) << line;
    }
}

// A mask is also looked up as an exact name, so members whose names hold
// wildcard characters can be picked out.
TEST_F(Commands, ExactNameBesideWildcards) {
    ArchivePlan plan;
    // As a wildcard "[1]" stands for the single character 1, so "sub/n[1].txt" would match only a
    // member called sub/n1.txt. There is none, so the member found for that mask must come from
    // the exact lookup. The bare "n[1].txt" is not the whole name of any member and works only as
    // a wildcard, which gives n1.txt.
    plan.members = {{"n1.txt", text("1"), "", 1700000000, -1},
                    {"sub/n[1].txt", text("2"), "", 1700000000, -1},
                    {"n*", text("3"), "", 1700000000, -1},
                    {"nx", text("4"), "", 1700000000, -1}};
    write_file(dir / "w.orba", make_archive(plan));
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"sub/n[1].txt", {"sub/n[1].txt"}},
        {"n[1].txt", {"n1.txt"}},   // the lookup takes the whole name
        {"SUB/N[1].TXT", {"sub/n[1].txt"}},
        {"n\\*", {"<WARNING: no files!>"}},   // a backslash separates, it does not escape
        {"n*", {"n1.txt", "sub/n[1].txt", "n*", "nx"}},
    };
    // Masks in this table must not begin with a dash, as they directly follow -l and would be read
    // as options.
    for (const auto &[mask, names] : cases) {
        const RunResult r = run({"-l", mask, "-i", "w.orba"});
        EXPECT_EQ(listed_names(r.out), names) << mask;
        EXPECT_EQ(r.status, 0) << mask;
    }
}

// --- information lines -------------------------------------------------------

TEST_F(Commands, InformationLinesByQuietLevel) {
    // The other two plans are copied from this one and then changed, so each expected text differs
    // only by what was replaced or cleared.
    ArchivePlan signed_plan;
    signed_plan.author = "Ann Author";
    signed_plan.title = "A Title";
    signed_plan.comment = "line one\nline two";
    signed_plan.privkey = orbatest::kRfc8032Key.data();
    signed_plan.members = {{"only.txt", text("hello\n"), "", 1700000000, -1}};
    write_file(dir / "signed.orba", make_archive(signed_plan));

    // A private key whose public half the tester has no name for, which gives "CREATOR: <unknown>"
    // although the signature is checked.
    static const uint8_t other_key[32] = {7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                          16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
    ArchivePlan other = signed_plan;
    other.privkey = other_key;
    other.author.clear();
    // The closing line of "========" must follow directly: a comment that already ends with a
    // newline gets no second one, while "line two" above gets the one it lacks.
    other.comment = "ends with a newline\n";
    write_file(dir / "other.orba", make_archive(other));

    ArchivePlan plain = signed_plan;
    // Without a key the archive is not signed, so there is no creator line. Title and comment are
    // cleared too, which leaves the author as the only line.
    plain.privkey = nullptr;
    plain.title.clear();
    plain.comment.clear();
    write_file(dir / "plain.orba", make_archive(plain));

    const std::string line =
        " " + col13("6") + " " + col13("6") + " 100%  2023/11/14 22:13:20  363A3020  only.txt\n";
    // More -q does not simply mean less output. Without it the note and the member lines appear,
    // one -q prints nothing, and two or more print the information lines instead. A field that is
    // empty has no line of its own.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        // The library's note on checking the signature shows only at level 0.
        {{"-l", "-i", "signed.orba"}, "NOTE: checking digital signature...\n" + line},
        {{"-l", "-q", "-i", "signed.orba"}, ""},
        {{"-l", "-q", "-q", "-i", "signed.orba"},
         "CREATOR: RFC 8032 test key 1 (public test key, anyone can sign with it)\nAUTHOR: Ann Author\nTITLE: A Title\n"
         "========\nline one\nline two\n========\n"},
        {{"-l", "-q", "-q", "-q", "-i", "signed.orba"},
         "CREATOR: RFC 8032 test key 1 (public test key, anyone can sign with it)\nAUTHOR: Ann Author\nTITLE: A Title\n"
         "========\nline one\nline two\n========\n"},
        // Unverified: no creator line.
        {{"-l", "-q", "-q", "--noauth", "-i", "signed.orba"},
         "AUTHOR: Ann Author\nTITLE: A Title\n========\nline one\nline two\n========\n"},
        {{"-l", "-q", "-q", "-i", "other.orba"},
         "CREATOR: <unknown>\nTITLE: A Title\n========\nends with a newline\n========\n"},
        {{"-l", "-q", "-q", "-i", "plain.orba"}, "AUTHOR: Ann Author\n"},
    };
    for (const auto &[args, out] : cases) {
        std::string what;
        for (const std::string &a : args) what += " [" + a + "]";
        const RunResult r = run(args);
        EXPECT_EQ(r.out, out) << what;
        EXPECT_EQ(r.err, "") << what;
        EXPECT_EQ(r.status, 0) << what;
    }
}

TEST_F(Commands, PackedSizeAndRatioOfCompressedMember) {
    ArchivePlan plan;
    // Packed at level 3, so the packed size depends on the compressor and cannot be written down
    // here as it can for stored members. The test asks the library for it and expects the listing
    // to agree.
    Bytes data = orbatest::text_bytes(150000, 5);
    plan.members = {{"t.txt", data, "", 1700000000, 3}};
    const Bytes archive = make_archive(plan);
    write_file(dir / "t.orba", archive);

    // What the reader says about the chunks.
    orbatest::MemIStream in(archive);
    orba_handle wad = orba_open_archive(in.is(), 0, nullptr);
    ASSERT_NE(wad, nullptr);
    uint64_t packed = 0;
    for (int32_t k = 0; k < orba_get_file_chunk_count(wad, 0); k++) {
        orba_uint stored = 0;
        ASSERT_EQ(orba_get_file_chunk_size(wad, 0, static_cast<orba_uint>(k), &stored, nullptr, nullptr), 0);
        // Four bytes of each stored chunk do not count as packed data, and the listing leaves them
        // out as well.
        packed += stored - 4;
    }
    // Has to be read before the handle is closed.
    const uint32_t crc = orba_get_fcrc32(wad, 0);
    orba_close_archive(&wad);
    // Makes sure the data did shrink; otherwise the ratio would be 100%, as in the listings of
    // stored members, and the test would show nothing new.
    ASSERT_LT(packed, data.size());

    // Works from the right, so positions not yet handled do not move: "1234567" becomes "1234,567"
    // and then "1,234,567". The loop stops before position 0, so "150000" does not get a comma in
    // front.
    auto commas = [](uint64_t n) {
        std::string s = std::to_string(n);
        for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<size_t>(i), ",");
        return s;
    };
    char tail[128];
    // The ratio is cut, not rounded: 50,999 packed bytes of 150,000 would show as 33%. The field
    // is three wide, so the columns stay aligned below 100%.
    std::snprintf(tail, sizeof tail, " %3d%%  2023/11/14 22:13:20  %08X  t.txt\n",
                  static_cast<int>(packed * 100 / data.size()), crc);
    const RunResult r = run({"-l", "-i", "t.orba"});
    EXPECT_EQ(r.out, " " + col13("150,000") + " " + col13(commas(packed)) + tail);
}

// --- read errors and CRC-32 failures -----------------------------------------

class DamagedArchive : public Commands {
protected:
    // The base class is called first because basic.orba is written there; this override would
    // otherwise replace that step.
    void SetUp() override {
        Commands::SetUp();
        // A byte inside the first chunk of "big".
        write_file(dir / "damaged.orba",
                    damaged_archive({{"first", text("first\n"), "", 1700000000, -1},
                                     {"big", orbatest::random_bytes(200000, 9), "", 1700000000, -1},
                                     {"last", text("last\n"), "", 1700000000, -1}},
                                    1, 500));
    }
};

// No line end, since the tests add " ... OK\n" to it.
const std::string kFirst =
    " " + col13("6") + " " + col13("6") + " 100%  2023/11/14 22:13:20  C74AB32A  first";
const std::string kLast =
    " " + col13("5") + " " + col13("5") + " 100%  2023/11/14 22:13:20  E44B7ED2  last";

TEST_F(DamagedArchive, ReadErrorFailsRunButOthersAreTested) {
    RunResult r = run({"-t", "-i", "damaged.orba"});
    // Stops before the checksum column, as the checksum of the random data is not written down in
    // this test.
    const std::string big_prefix = " " + col13("200,000") + " " + col13("200,000") +
                                   " 100%  2023/11/14 22:13:20  ";
    // Compares the start of the output only, which proves that the member before the damaged one
    // was tested normally.
    EXPECT_EQ(r.out.rfind(kFirst + " ... OK\n", 0), 0u) << r.out;
    // The library's own message comes first, then the pending line is ended.
    EXPECT_NE(r.out.find("  big ... ERROR: read_chunk: corrupted chunk 1 data (crc32)\n\n"
                         "  ERROR READING AT 0\n" +
                         kLast + " ... OK\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(big_prefix), std::string::npos) << r.out;
    // The run went on to "last" and that member passed, yet one unreadable member is enough to
    // make the final status 1.
    EXPECT_EQ(r.status, 1);

    r = run({"-t", "-q", "-i", "damaged.orba"});
    // With -q there is no member line that shows which file was being read, so the tester's own
    // message names it.
    EXPECT_EQ(r.out, "ERROR: read_chunk: corrupted chunk 1 data (crc32)\n  ERROR READING FILE 'big' AT 0\n");
    EXPECT_EQ(r.status, 1);

    r = run({"-t", "-q", "big", "-i", "damaged.orba"});
    EXPECT_EQ(r.status, 1);
    // The same archive passes when the damaged member is not selected, so the status depends on
    // the members read and not on the archive as a whole.
    r = run({"-t", "-q", "first", "last", "-i", "damaged.orba"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    // Listing reads nothing, so the damage does not show.
    r = run({"-l", "-q", "-i", "damaged.orba"});
    EXPECT_EQ(r.status, 0);
}

TEST_F(DamagedArchive, WithoutChunkChecksTheMemberChecksumCatchesIt) {
    // With --nocrc the damaged chunk is read without complaint, and the error surfaces only when
    // the checksum of the whole member is compared.
    const RunResult r = run({"-t", "--nocrc", "-i", "damaged.orba"});
    EXPECT_TRUE(matches_shape(r.out, "{*}FATAL ERROR: CRC32 FAILED for \"big\": got: 0x{x}, expected: 0x{x}\n"))
        << r.out;
    EXPECT_NE(r.out.find("  big ... \nFATAL ERROR"), std::string::npos) << r.out;
    // Unlike a read error, which lets the run go on, a wrong member checksum ends it, so the last
    // member is never reached.
    EXPECT_EQ(r.out.find("last"), std::string::npos) << "stops at the failure";
    EXPECT_EQ(r.status, 1);
}

TEST_F(Commands, MemberChecksumMismatchStopsTheRun) {
    orbatest::MemOStream mos;
    orbawr_archive *wad = begin_archive(mos, {});
    ASSERT_NE(wad, nullptr);
    const std::string data = "raw data\n";
    // The member is registered with a made-up checksum, while its chunk below gets a correct one.
    // Reading the chunk therefore succeeds and only the comparison for the whole member can fail.
    const int32_t fd = orbawr_create_raw_file(wad, "bad", nullptr, 0x12345678u, 1700000000);
    ASSERT_GE(fd, 0);
    // A raw chunk record is the checksum of its data in four bytes, lowest byte first, followed by
    // the data. Here that makes 13 bytes for 9 bytes of content; a checksum of 0x11223344 would be
    // stored as 44 33 22 11.
    Bytes rec(4);
    const uint32_t chunk_crc = orba_crc32_final(orba_crc32_part(orba_crc32_init(), data.data(), 9));
    for (int i = 0; i < 4; i++) rec[static_cast<size_t>(i)] = static_cast<uint8_t>(chunk_crc >> (8 * i));
    rec.insert(rec.end(), data.begin(), data.end());
    ASSERT_EQ(orbawr_write_raw_chunk(wad, fd, rec.data(), static_cast<uint32_t>(rec.size()), 9, 0), 0);
    // Comes after the chunk is written and before the next member is added.
    ASSERT_EQ(orbawr_register_file(wad, fd), 0);
    add_member(wad, {"after", text("after\n"), "", 1700000000, -1});
    write_file(dir / "crc.orba", finish_archive(mos, wad));

    char want[160];
    // The member has just this one chunk and it is stored as it is, so the chunk's checksum is
    // also the value the tester must report for the whole member.
    std::snprintf(want, sizeof want,
                  "  bad ... \nFATAL ERROR: CRC32 FAILED for \"bad\": got: 0x%08x, expected: 0x12345678\n",
                  chunk_crc);
    RunResult r = run({"-t", "-i", "crc.orba"});
    // Guards the subtraction below: the sizes are unsigned, so a shorter output would wrap round
    // to a huge position and substr would throw.
    ASSERT_GE(r.out.size(), std::strlen(want));
    // Comparing the end of the output also proves that "after" was not tested once the failure was
    // found.
    EXPECT_EQ(r.out.substr(r.out.size() - std::strlen(want)), want);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);

    // Quiet: no pending line to end.
    r = run({"-t", "-q", "-i", "crc.orba"});
    // The same message without its first line, "  bad ... " and the newline that ends it.
    EXPECT_EQ(r.out, std::string(want).substr(std::strlen("  bad ... \n")));
    EXPECT_EQ(r.status, 1);
    // The member after it is fine on its own.
    r = run({"-t", "-q", "after", "-i", "crc.orba"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
}

// --- timing and tracing ------------------------------------------------------

TEST_F(Commands, TimingLines) {
    ArchivePlan plan = basic_plan();
    plan.privkey = orbatest::kRfc8032Key.data();
    write_file(dir / "signed.orba", make_archive(plan));
    // Stands for any time, such as "0 min, 0.012 sec"; only the three decimals are fixed in
    // number.
    const std::string t = "{#} min, {#}.{d}{d}{d} sec";
    // --timing hides the member lines but not the signature note, which takes a -q to remove. With
    // --noauth there is no signature check, so both its note and its time are gone. The count is
    // of selected members: "*.txt" picks a.txt, docs/sub/c.txt and x/c.txt, hence 3. When nothing
    // is selected, the warning takes the place of the time line.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--timing", "-t", "-i", "signed.orba"},
         "NOTE: checking digital signature...\nEd25519 time taken: " + t + ".\ntime taken: " + t + " (6 files).\n"},
        {{"--timing", "-t", "-q", "-i", "signed.orba"},
         "Ed25519 time taken: " + t + ".\ntime taken: " + t + " (6 files).\n"},
        {{"--timing", "-t", "--noauth", "-i", "signed.orba"}, "time taken: " + t + " (6 files).\n"},
        {{"--timing", "-x", "*.txt", "-d", "out", "-i", "basic.orba"}, "time taken: " + t + " (3 files).\n"},
        {{"--timing", "-l", "-i", "basic.orba"}, "time taken: " + t + " (6 files).\n"},
        {{"--timing", "-l", "nothing", "-i", "basic.orba"}, "WARNING: no files!\n"},
    };
    for (const auto &[args, shape] : cases) {
        const RunResult r = run(args);
        // The shape covers the whole output, so an extra line, such as one for a member, would
        // fail the match.
        EXPECT_TRUE(matches_shape(r.out, shape)) << args[1] << " " << args[2] << "\n" << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

TEST_F(Commands, DebugBufferingTracesChunkReads) {
    RunResult r = run({"-t", "-q", "--debug-buffering", "-i", "basic.orba"});
    EXPECT_EQ(r.status, 0);
    // The members are given by their position in basic_plan. Just the position and the name are
    // fixed; the numbers for fd, bidx and cidx may be anything, so the test does not depend on how
    // buffers are handed out.
    for (const auto &[fidx, name] : std::vector<std::pair<int, std::string>>{
             {0, "a.txt"}, {1, "docs/readme.md"}, {4, "x/c.txt"}}) {
        // The open pattern at both ends lets the traced line stand anywhere among the others.
        const std::string line =
            "{*}READ CHUNK: fd={#}; fidx=" + std::to_string(fidx) + "; bidx={#}; cidx={#} (" + name + ")\n{*}";
        EXPECT_TRUE(matches_shape(r.err, line)) << name << "\n" << r.err;
    }
    // Four chunk buffers: the fifth chunk (of x/c.txt) reuses one.
    EXPECT_TRUE(matches_shape(r.err, "{*}FLUSH CHUNK: fd={#}; fidx=4; bidx={#}; cidx={#} (x/c.txt)\n{*}")) << r.err;
    // Without the option nothing is traced.
    r = run({"-t", "-q", "-i", "basic.orba"});
    // The trace goes to the error output, so that is the stream that must stay empty here.
    EXPECT_EQ(r.err, "");
}

}  // namespace
