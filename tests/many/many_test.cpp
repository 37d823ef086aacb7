// flx-many as a user runs it: lines against the simulator's TCP program and
// the simulated modem, the table, the report, the exit code, retries,
// refusals, Ctrl-C, and the plain output read back line by line.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <cstring>
#include <sstream>
#include <thread>

#include "json_lines.h"
#include "many_run.h"
#include "modem_tcp_program.h"
#include "run_flx.h"

namespace {

using flxtest::many_run;
using flxtest::run_many;
using flxtest::report_of;

// Runs the flx-many program in a new temporary folder per run or test and judges it from outside,
// by its exit code, its output and its report file. The exit code is the number of failed lines,
// except for 130 after an interrupt and 250 when the run is refused before it starts. Records are
// looked up by label, because lines that run side by side may end in any order. A label that came
// twice would keep its last record alone, so tests that count lines check the number of records as
// well.
std::map<std::string, many::json_object> by_label(const std::vector<many::json_object>& records) {
    std::map<std::string, many::json_object> m;
    for (const auto& r : records) m[many::text_of(r, "label")] = r;
    return m;
}

// The table row of `label`, its cells split at runs of two blanks.
std::vector<std::string> table_row(const std::string& out, const std::string& label) {
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        // The label has to be followed by two blanks, so progress lines are passed over:
        // "id-platform  ..." is a row, "id-platform: try 1" is not.
        if (l.rfind(label + "  ", 0) != 0 || l.find(": ") == label.size()) continue;
        std::vector<std::string> cells;
        // A cell ends at two blanks in a row, so single blanks stay inside it and "E2 07 00 01" is
        // one cell. The next cell starts at the first character that is not a blank; when only
        // blanks are left, that position is npos and the loop ends.
        for (std::size_t at = 0; at < l.size();) {
            std::size_t gap = l.find("  ", at);
            cells.push_back(l.substr(at, gap == std::string::npos ? std::string::npos : gap - at));
            if (gap == std::string::npos) break;
            at = l.find_first_not_of(' ', gap);
        }
        return cells;
    }
    // No row gives an empty vector, so check the size before taking a cell by its index.
    return {};
}

// flx_modem_tcp with a fault on a port of its own.
std::unique_ptr<flxtest::modem_tcp_program> tcp_modem(const std::string& dir, const std::string& fault,
                                                      const std::string& set) {
    // The fault is part of the port file's name, so several modems can be started in one folder
    // without reading each other's port. Two modems with the same fault would need two folders.
    return std::make_unique<flxtest::modem_tcp_program>(
        FLX_MODEM_TCP_PATH, std::vector<std::string>{"--fault", fault, "--time-limit", "60", "--set", set},
        flxtest::modem_tcp_start{dir + "/port." + fault, true});
}

TEST(Many, EightTcpLinesEachWithItsOwnFault) {
    std::string dir = flxtest::make_temp_dir();
    // Faults that end a run within its first seconds, each with its status.
    const std::vector<std::pair<std::string, int>> faults{
        {"id-platform", 16}, {"id-country", 18}, {"erase-error", 27},  {"voltage-error", 29},
        {"write-error", 28}, {"bad-checksum", 24}, {"gap-timeout", 26}, {"id-third-byte", 15}};
    // Declared outside the loop so that the modem objects are still there while run_many connects
    // to their ports.
    std::vector<std::unique_ptr<flxtest::modem_tcp_program>> modems;
    // With no retries the first failure is final, which is why each record below must show one
    // try.
    std::vector<std::string> args{"--yes", "--report", dir + "/report.jsonl", "--retry", "0"};
    for (const auto& [fault, code] : faults) {
        modems.push_back(tcp_modem(dir, fault, "fault_after=100"));
        ASSERT_NE(modems.back()->port(), 0);
        // The fault serves as the label, so the record and the table row of a modem are found
        // again by its fault.
        args.push_back(fault + "=tcp:127.0.0.1:" + std::to_string(modems.back()->port()));
    }
    args.insert(args.end(), {"--", "/b=115200"});
    many_run r = run_many(args, dir);
    // The exit code counts the lines that failed, and all eight are meant to.
    EXPECT_EQ(r.exit_code, 8) << r.out << r.err;
    EXPECT_NE(r.out.find("raw TCP: reaches the simulator's TCP program"), std::string::npos) << r.out;
    auto records = by_label(report_of(dir + "/report.jsonl"));
    ASSERT_EQ(records.size(), faults.size()) << r.out;
    for (const auto& [fault, code] : faults) {
        const auto& rec = records[fault];
        // The defaults are chosen to fail the check: a record without "exit" reads as -1 and one
        // without "flashed" reads as true, so a missing field cannot pass for the expected value.
        EXPECT_EQ(many::number_of(rec, "exit", -1), code) << fault;
        EXPECT_EQ(many::number_of(rec, "tries"), 1) << fault;
        EXPECT_FALSE(many::flag_of(rec, "flashed", true)) << fault;
        EXPECT_NE(many::text_of(rec, "message").find("ERROR(" + std::to_string(code) + ")"), std::string::npos)
            << fault << ": " << many::text_of(rec, "message");
        EXPECT_EQ(rec.count("flash"), 0u) << "no flash is known behind TCP";
        auto row = table_row(r.out, fault);
        // An assertion that stops the test, since the next line takes cell 3, the exit code, and
        // would read past the end of a shorter row.
        ASSERT_GE(row.size(), 9u) << fault << "\n" << r.out;
        EXPECT_EQ(row[3], std::to_string(code)) << fault;
    }
    // Cell 2 holds the modem's identification bytes. This index needs no size check of its own,
    // because the loop above has already checked this row.
    EXPECT_EQ(table_row(r.out, "id-platform")[2], "E2 07 00 01");
}

TEST(Many, LineThatCannotBeOpenedFailsAloneWithItsReason) {
    std::string dir = flxtest::make_temp_dir();
    // The comment line and the empty line must yield no entry: three lines come from this file and
    // one from the command line, which makes the four rows expected below. What follows the value
    // belongs to that line alone, be it an FLX option or a configuration file.
    std::ofstream(dir + "/lines") << "# label line options\n"
                                     "good1 sim /b=57600\n"
                                     "gone /dev/flx-no-such-device\n"
                                     "\n"
                                     "good2 sim config=" + dir + "/other.cfg\n";
    std::ofstream(dir + "/other.cfg") << "AT&F\r\n";
    // Lines from the file and from the command line run together in one bank. Nothing is expected
    // to listen on port 1 of the loopback address, so that connection should be refused.
    many_run r = run_many({"--yes", "--report", dir + "/r.csv", "--lines", dir + "/lines", "refused=tcp:127.0.0.1:1"},
                          dir);
    // The lines gone and refused fail, while good1 and good2 have to succeed beside them.
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    std::ifstream csv(dir + "/r.csv");
    std::string header;
    std::getline(csv, header);
    // Compared from the start of the header, so columns added at its end do not break this test,
    // while a change to the first seven does.
    EXPECT_EQ(header.rfind("label,line,exit,message,tries,seconds,bytes_sent", 0), 0u) << header;
    std::map<std::string, std::string> rows;
    // The header has been read already, so what is left are data rows. The key is the text up to
    // the first comma, which works because these labels hold none.
    for (std::string l; std::getline(csv, l);) rows[l.substr(0, l.find(','))] = l;
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_NE(rows["good1"].find(",0,Modem reports successful download!,1,"), std::string::npos) << rows["good1"];
    EXPECT_NE(rows["good2"].find(",0,Modem reports successful download!,1,"), std::string::npos) << rows["good2"];
    // 250 in a row means that the line could not be opened, and the message then has to name the
    // device.
    EXPECT_NE(rows["gone"].find(",250,"), std::string::npos) << rows["gone"];
    EXPECT_NE(rows["gone"].find("/dev/flx-no-such-device"), std::string::npos) << rows["gone"];
    EXPECT_NE(rows["refused"].find(",250,"), std::string::npos) << rows["refused"];
    EXPECT_NE(r.out.find("gone: FAILED: exit 250"), std::string::npos) << r.out;
}

TEST(Many, RetriesOnlyWhatAnotherTryCanMend) {
    std::string dir = flxtest::make_temp_dir();
    // Two retries allow up to three tries. The fail-once line needs two of them: its first try
    // ends with exit 15 and its second succeeds. The platform line gets one, because its refusal
    // would come again.
    many_run r = run_many({"--yes", "--retry", "2", "--report", dir + "/r.jsonl", "--trace-dir", dir + "/traces",
                           "once=sim:fail-once", "platform=sim:id-platform", "--", "/b=115200"},
                          dir);
    // Only the platform line counts as failed; a line that succeeds on a later try is a success.
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    auto records = by_label(report_of(dir + "/r.jsonl"));
    EXPECT_EQ(many::number_of(records["once"], "exit", -1), 0);
    EXPECT_EQ(many::number_of(records["once"], "tries"), 2);
    EXPECT_EQ(many::text_of(records["once"], "flash"), "equal");
    EXPECT_EQ(many::number_of(records["platform"], "exit", -1), 16);
    EXPECT_EQ(many::number_of(records["platform"], "tries"), 1) << "a platform refusal is never tried again";
    EXPECT_NE(r.out.find("once: try 1 ended with exit 15"), std::string::npos) << r.out;
    // A trace per try, cut to its summary.
    for (const char* t : {"once.trace", "once.try2.trace", "platform.trace"}) {
        // The first try's trace has the plain name and the second adds ".try2". The platform line
        // has no second one to look for, since it was tried once.
        std::ifstream trace(dir + "/traces/" + t);
        EXPECT_TRUE(trace.good()) << t;
        int lines = 0;
        for (std::string l; std::getline(trace, l); ++lines) EXPECT_EQ(l.rfind("#", 0), 0u) << t << ": " << l;
        EXPECT_GT(lines, 5) << t;
    }

    // Without --retry the same fault is final, so retrying has to be asked for. A new folder keeps
    // this run apart from the files of the first.
    many_run no_retry = run_many({"--yes", "once=sim:fail-once"}, flxtest::make_temp_dir());
    EXPECT_EQ(no_retry.exit_code, 1) << no_retry.out;
}

TEST(Many, CtrlCStopsEveryRunAndTellsWhere) {
    std::string dir = flxtest::make_temp_dir();
    // Three jobs for four lines leave d waiting while a, b and c run, so one interrupt meets both
    // running lines and one that has not begun. The test counts on the three still sending code
    // when the signal comes.
    many_run r = run_many({"--yes", "--report", dir + "/r.jsonl", "--jobs", "3", "a=sim", "b=sim", "c=sim", "d=sim"},
                          dir, {{"FLX_PACING", "real"}}, [](const std::string& out, int) {
                              // Called with the output so far. It returns 0, meaning no signal
                              // yet, until all three lines have begun their code; a signal sent
                              // sooner could stop one of them in an earlier stage, and its record
                              // would not read "stopped in code".
                              int begun = 0;
                              for (const char* l : {"a: code begun", "b: code begun", "c: code begun"})
                                  begun += out.find(l) != std::string::npos;
                              return begun == 3 ? SIGINT : 0;
                          });
    // 130 is 128 + 2, the usual status for an end by SIGINT, and takes the place of the count of
    // failed lines.
    EXPECT_EQ(r.exit_code, 130) << r.out << r.err;
    auto records = by_label(report_of(dir + "/r.jsonl"));
    // The line that never started has a record as well, so the report accounts for the whole bank.
    ASSERT_EQ(records.size(), 4u) << r.out;
    for (const char* l : {"a", "b", "c"}) {
        EXPECT_TRUE(many::flag_of(records[l], "stopped")) << l;
        EXPECT_EQ(many::text_of(records[l], "stage"), "stopped in code") << l;
    }
    EXPECT_EQ(many::text_of(records["d"], "stage"), "not started");
    // The default of -1 tells a recorded 0 from a field that is absent.
    EXPECT_EQ(many::number_of(records["d"], "tries", -1), 0);
    EXPECT_NE(r.out.find("stopped in code"), std::string::npos) << r.out;
}

// What follows "mN: " in one line of the plain output of a clean run.
bool one_whole_event(const std::string& e) {
    // Checks the characters, not the value: digits and points in any order pass, and an empty text
    // does not.
    auto digits = [](const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789.") == std::string::npos; };
    auto starts = [&](const std::string& p) { return e.rfind(p, 0) == 0; };
    auto ends = [&](const std::string& p) { return e.size() >= p.size() && e.compare(e.size() - p.size(), p.size(), p) == 0; };
    // "try " has 4 characters and " on sim" has 7, so taking 11 from the length leaves the number:
    // "try 1 on sim" gives "1".
    if (starts("try ") && ends(" on sim")) return digits(e.substr(4, e.size() - 11));
    for (const char* stage : {"handshake", "erase", "loader", "code", "config"}) {
        if (e == std::string(stage) + " begun") return true;
    }
    for (const char* stage : {"loader ", "code "}) {
        if (!starts(stage) || !ends(" bytes)")) continue;
        // Worked through for "code 50% (1600 of 3200 bytes)": rest is "50% (1600 of 3200 bytes)",
        // "% (" stands at 2 and " of " at 9. The three numbers are then the 2 characters from 0,
        // the 4 from 5 and the 4 from 13, where the last length is 24 - 9 - 4 - 7, with 7 for "
        // bytes)".
        std::string rest = e.substr(std::strlen(stage));
        std::size_t pct = rest.find("% (");
        std::size_t of = rest.find(" of ");
        if (pct == std::string::npos || of == std::string::npos) return false;
        // atoi stops at the percent sign. Progress is told in steps of ten, so 10 to 100 pass,
        // while 0 or 55 would not.
        int p = std::atoi(rest.c_str());
        return p % 10 == 0 && p > 0 && p <= 100 && digits(rest.substr(0, pct)) &&
               digits(rest.substr(pct + 3, of - pct - 3)) && digits(rest.substr(of + 4, rest.size() - of - 4 - 7));
    }
    // The text is fixed up to the seconds, so a run that took a second try does not match. The 12
    // taken off below is the length of " bytes sent)"; from "3.2 s, 4000" the two numbers are then
    // split at " s, ".
    const std::string done = "done: exit 0 Modem reports successful download! (1 try, ";
    if (starts(done) && ends(" bytes sent)")) {
        std::string rest = e.substr(done.size(), e.size() - done.size() - 12);
        std::size_t s = rest.find(" s, ");
        return s != std::string::npos && digits(rest.substr(0, s)) && digits(rest.substr(s + 4));
    }
    // Whatever matches no form is rejected, which is how two events run together, or one cut in
    // half, are noticed.
    return false;
}

TEST(Many, PlainOutputIsWholeLabelledAsciiLines) {
    std::string dir = flxtest::make_temp_dir();
    std::vector<std::string> args{"--yes", "--plain"};
    // Eight lines with labels of two characters, m1 to m8; the fixed positions used below depend
    // on that length.
    for (int i = 1; i <= 8; ++i) args.push_back("m" + std::to_string(i) + "=sim");
    args.insert(args.end(), {"--", "/b=115200"});
    many_run r = run_many(args, dir);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::istringstream in(r.out);
    std::map<std::string, int> ends;
    int events = 0;
    // Table rows start with the same labels as the events, so nothing after the table's header is
    // taken for an event.
    bool in_table = false;
    for (std::string l; std::getline(in, l);) {
        // Printable ASCII alone: an escape sequence, a tab or a carriage return in the plain
        // output fails here, and so does a UTF-8 character.
        for (unsigned char c : l) ASSERT_TRUE(c >= 0x20 && c < 0x7F) << l;
        if (l.rfind("label ", 0) == 0) in_table = true;
        // A two-character label puts ": " at position 2 and the event's text at 4. Lines that do
        // not begin this way, such as general notices, are not counted.
        if (in_table || l.rfind("m", 0) != 0 || l.find(": ") != 2) continue;
        ++events;
        EXPECT_TRUE(one_whole_event(l.substr(4))) << "not one whole event: " << l;
        std::string label = l.substr(0, 2);
        if (l.find("done: ") != std::string::npos) ++ends[label];
    }
    // More than 160 events in all. Without this the loop could pass by finding nothing to check.
    EXPECT_GT(events, 8 * 20);
    // One "done" for each label, so no line ends twice or is left without an end.
    for (int i = 1; i <= 8; ++i) EXPECT_EQ(ends["m" + std::to_string(i)], 1) << i;
}

// --jobs 1 runs one line after another; the current folder's nvk.cfg goes
// to every line, as flx itself would take it.
TEST(Many, JobsLimitAndTheCurrentFoldersConfiguration) {
    std::string dir = flxtest::make_temp_dir();
    std::ofstream(dir + "/nvk.cfg") << "AT&F\r\n";
    many_run r = run_many({"--yes", "--jobs", "1", "a=sim", "b=sim", "c=sim", "--", "/b=115200"}, dir);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("configuration file for all: " + dir + "/nvk.cfg"), std::string::npos) << r.out;
    // Places in the output stand for order in time. A "done" that is missing gives npos, the
    // largest value, and so fails the comparison as well.
    std::size_t a_done = r.out.find("a: done"), b_start = r.out.find("b: try 1"), b_done = r.out.find("b: done"),
                c_start = r.out.find("c: try 1");
    ASSERT_NE(c_start, std::string::npos) << r.out;
    EXPECT_LT(a_done, b_start);
    EXPECT_LT(b_done, c_start);
    for (const char* l : {"a: config begun", "b: config begun", "c: config begun"})
        EXPECT_NE(r.out.find(l), std::string::npos) << l;
}

// A bank with more lines than the soft limit of open files (each running
// line holds its event stream open in flx-many): flx-many raises the limit
// to the hard one for itself, and every line runs to its own status.
TEST(Many, ABankLargerThanTheOpenFileLimitRunsEveryLine) {
    std::string dir = flxtest::make_temp_dir();
    const int count = 60;
    std::vector<std::string> args{"--yes", "--plain", "--report", dir + "/r.jsonl"};
    // This fault ends a run with status 16 at the identification, so sixty lines need not each
    // send a whole image.
    for (int i = 1; i <= count; ++i) args.push_back("m" + std::to_string(i) + "=sim:id-platform");
    rlimit had{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &had), 0);
    rlimit low = had;
    // Only the soft limit goes down. The hard one stays, because an unprivileged process may raise
    // its soft limit up to the hard one but cannot raise the hard one again.
    low.rlim_cur = 40;  // flx-many inherits it
    ASSERT_GT(low.rlim_max, static_cast<rlim_t>(count + 40)) << "the hard limit leaves no room to test";
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // The limit holds for this whole test process, so the old one is put back right after the run,
    // before any assertion that could leave the test early.
    many_run r = run_many(args, dir);
    ::setrlimit(RLIMIT_NOFILE, &had);
    // All sixty fail on purpose. A line that failed for want of a descriptor would count here too,
    // so the loop below checks that each status is the modem's own 16.
    EXPECT_EQ(r.exit_code, count) << r.out << r.err;
    auto records = report_of(dir + "/r.jsonl");
    ASSERT_EQ(static_cast<int>(records.size()), count) << r.out;
    for (const auto& rec : records) {
        EXPECT_EQ(many::number_of(rec, "exit"), 16) << many::text_of(rec, "label") << ": " << many::text_of(rec, "message");
    }
}

// Each try has its own wall-time limit: a run past it fails, with where it stood.
TEST(Many, WallLimitEndsATryThatTakesTooLong) {
    std::string dir = flxtest::make_temp_dir();
    // One second is meant to be too short for a run with FLX_PACING set to real, so the limit ends
    // it before the image is through.
    many_run r = run_many({"--yes", "--wall-limit", "1", "--report", dir + "/r.jsonl", "slow=sim"}, dir,
                          {{"FLX_PACING", "real"}});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    auto records = by_label(report_of(dir + "/r.jsonl"));
    // 252 is the status of a run ended by its time limit, apart from 250 for a line that could not
    // be opened.
    EXPECT_EQ(many::number_of(records["slow"], "exit", -1), 252);
    EXPECT_NE(many::text_of(records["slow"], "message").find("FLX_WALL_LIMIT"), std::string::npos)
        << many::text_of(records["slow"], "message");
}

// A child that crashes, or one that ends without its event stream, fails
// its line alone, said as such; flx holds its standard streams only on
// descriptors 0 to 2.
TEST(Many, ChildrenThatFailAreSaidAsSuch) {
    std::string dir = flxtest::make_temp_dir();
    const std::string wrapper = dir + "/flx-wrapped";
    // The second argument is the value after --port, so the line picks the branch. The plain sim
    // branch lists the shell's own descriptors, since $$ keeps its process number inside $( ). It
    // collects them before opening the output file, which would otherwise appear in the list, and
    // then goes on to exec the real flx. The file is written one level above the line's folder, in
    // the work folder, where the test reads it.
    std::ofstream(wrapper) << "#!/bin/sh\n"
                              "case \"$2\" in\n"
                              "sim:silent) kill -SEGV $$ ;;\n"
                              "sim:bad-crc) echo 'first words' >&2; echo 'cannot go on: last words' >&2; exit 7 ;;\n"
                              "sim) fds=$(for f in /proc/$$/fd/*; do readlink \"$f\"; done); echo \"$fds\" > ../fds.txt ;;\n"
                              "esac\n"
                              "exec " << flxtest::flx_binary() << " \"$@\"\n";
    ::chmod(wrapper.c_str(), 0755);
    // The work folder is named outright so that the test knows where fds.txt will be.
    many_run r = run_many({"--yes", "--flx", wrapper, "--work-dir", dir + "/work", "--report", dir + "/r.jsonl",
                           "good=sim", "bad=sim:silent", "mute=sim:bad-crc"},
                          dir);
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    auto records = by_label(report_of(dir + "/r.jsonl"));
    EXPECT_EQ(many::number_of(records["good"], "exit", -1), 0);
    // A child killed by a signal is given 128 plus the signal's number, as a shell does: 139 for
    // SIGSEGV, which is signal 11.
    EXPECT_EQ(many::number_of(records["bad"], "exit", -1), 128 + SIGSEGV);
    EXPECT_EQ(many::text_of(records["bad"], "message"), "the flx process crashed (signal 11)");
    EXPECT_EQ(many::number_of(records["mute"], "exit", -1), 7);
    // The wrapper writes two lines to its standard error, and the message quotes the last of them.
    EXPECT_EQ(many::text_of(records["mute"], "message"),
              "flx ended with exit 7 without its event stream; its last words: cannot go on: last words");
    std::ifstream fds(dir + "/work/fds.txt");
    std::map<std::string, int> open;
    // Counts the targets by the last part of their path. A target without a slash, such as a pipe,
    // is kept whole, because npos + 1 is 0.
    for (std::string l; std::getline(fds, l);) ++open[l.substr(l.find_last_of('/') + 1)];
    // A count of 2 would mean that the child had inherited a second descriptor for the same file.
    EXPECT_EQ(open["stdout.txt"], 1) << "standard output once, as descriptor 1";
    EXPECT_EQ(open["stderr.txt"], 1);
}

// A line's configuration file that cannot be copied into its folder fails
// that line, said; the others go on.
TEST(Many, AConfigurationThatCannotBeCopiedFailsItsLine) {
    std::string dir = flxtest::make_temp_dir();
    std::ofstream(dir + "/nvk.cfg") << "AT&F\r\n";
    // A line's folder is the work folder plus its label, so this path has to match the label
    // "blocked" below. The folder inside keeps nvk.cfg from being empty, and unlike a missing
    // permission it stands in the way for root too.
    std::filesystem::create_directories(dir + "/work/blocked/nvk.cfg/inside");  // a folder where the copy goes
    many_run r = run_many({"--yes", "--work-dir", dir + "/work", "--report", dir + "/r.jsonl", "blocked=sim", "free=sim"},
                          dir);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    auto records = by_label(report_of(dir + "/r.jsonl"));
    EXPECT_EQ(many::number_of(records["free"], "exit", -1), 0);
    // The default of true makes a record without the field fail the check.
    EXPECT_FALSE(many::flag_of(records["blocked"], "flashed", true));
    EXPECT_NE(many::text_of(records["blocked"], "message").find("cannot copy the configuration file " + dir + "/nvk.cfg"),
              std::string::npos)
        << many::text_of(records["blocked"], "message");
    EXPECT_EQ(r.out.find("blocked: try 1"), std::string::npos) << "nothing sent on it: " << r.out;
}

// flx puts the line on the port FLX's options select (--port): a custom
// base and IRQ reach the modem.
TEST(Many, TheLineGoesWhereFlxsOptionsLook) {
    std::string dir = flxtest::make_temp_dir();
    // The options after -- go to both lines, and /c=1 to com1 alone, so the two runs reach their
    // modem through different port options. The fault on com1 makes its success depend on the
    // second try.
    std::ofstream(dir + "/lines") << "com3 sim\ncom1 sim:fail-once /c=1\n";
    many_run r = run_many({"--yes", "--retry", "1", "--lines", dir + "/lines", "--", "/a=3E8", "/i=4"}, dir);
    // Zero needs both lines to succeed, so com1 has to find on its second try the state that its
    // first one left.
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("com1: try 2"), std::string::npos) << "the fail-once modem's state in its folder: " << r.out;
}

// A line lost in the middle ends that try at once and fails that line
// alone; another try follows when retries are given.
TEST(Many, LostLineEndsItsTryAndIsTriedAgain) {
    std::string dir = flxtest::make_temp_dir();
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at 0, so the system picks a free one at bind; getsockname then reads it
    // back for the line's argument.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::listen(listener, 2);
    socklen_t n = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
    // Two connections are served, to match the two tries that --retry 1 allows. Change both
    // together: the join below waits until the second one has been taken, and a connection made
    // for anything else would use one up.
    std::thread peer([listener] {  // each try: takes the probe, then hangs up
        for (int tries = 0; tries < 2; ++tries) {
            int fd = ::accept(listener, nullptr, nullptr);
            char buf[16];
            // TCP may hand over the probe in pieces, so bytes are added up until ten have come;
            // what they are does not matter here. An end or an error stops the wait early.
            for (std::size_t got = 0; got < 10;) {
                ssize_t r = ::read(fd, buf, sizeof buf);
                if (r <= 0) break;
                got += static_cast<std::size_t>(r);
            }
            ::close(fd);
        }
    });
    many_run r = run_many({"--yes", "--retry", "1", "--report", dir + "/r.jsonl", "good=sim",
                           "cut=tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port))},
                          dir);
    peer.join();
    ::close(listener);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    auto records = by_label(report_of(dir + "/r.jsonl"));
    EXPECT_EQ(many::number_of(records["good"], "exit", -1), 0);
    // 128 + 15 = 143: the flx process did not end by itself but by the SIGTERM it was sent.
    EXPECT_EQ(many::number_of(records["cut"], "exit", -1), 128 + SIGTERM) << "flx-many stopped it once the line was lost";
    EXPECT_EQ(many::number_of(records["cut"], "tries"), 2) << "a lost line is tried again";
    EXPECT_NE(many::text_of(records["cut"], "message").find("the line was lost in handshake; flx-many ended the try"),
              std::string::npos)
        << many::text_of(records["cut"], "message");
    EXPECT_NE(r.out.find("cut: the line was lost"), std::string::npos) << r.out;
}

struct refusal_case {
    // Becomes part of the test's name, so it may hold letters and digits only and must be unique
    // within its suite.
    const char* name;
    std::vector<std::string> args;
    // A part of the message expected on standard error; @DIR@ in it stands for the case's folder,
    // as it does in args.
    const char* says;
};

// GoogleTest finds this function through the type's namespace, so it has to stay beside the
// struct. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

class ManyRefusal : public testing::TestWithParam<refusal_case> {};

// One body for the four suites below. It lays out all the files in a new folder for each case, so
// a case only has to name the ones it uses.
TEST_P(ManyRefusal, RefusedBeforeTheQuestionWithNothingSent) {
    std::string dir = flxtest::make_temp_dir();
    ::symlink("/dev/null", (dir + "/by-id-link").c_str());
    // The first line is good and the second is not, which shows that a bad option on one line
    // refuses the whole run.
    std::ofstream(dir + "/lines-bad-rate") << "good sim\nbad sim /b=12345\n";
    std::ofstream(dir + "/lines-option-first") << "/b=115200 sim\n";
    const std::string old_report = "{\"label\":\"x\"}\n";
    std::ofstream(dir + "/old.jsonl") << old_report;
    // The ending of the name selects the form that is expected, and the content of these three
    // does not fit it: a CSV header with too few columns, a JSON row under .csv, and a CSV header
    // under .jsonl.
    std::ofstream(dir + "/other.csv") << "label,line,exit\nx,sim,0\n";
    std::ofstream(dir + "/json.csv") << "{\"label\":\"x\"}\n";
    std::ofstream(dir + "/csv.jsonl") << "label,line,exit\n";
    // Stands in for flx and ends with status 4 without a word, so the refusal has no text to
    // quote. It can be run only after the chmod below.
    std::ofstream(dir + "/mute-flx") << "#!/bin/sh\nexit 4\n";
    ::symlink("/dev/full", (dir + "/full.csv").c_str());
    ::chmod((dir + "/mute-flx").c_str(), 0755);
    ::mkdir((dir + "/a-folder").c_str(), 0755);
    // With the question answered beforehand, a bank that was accepted by mistake would go on to a
    // try, and the check for "try 1" would notice it.
    std::vector<std::string> args{"--yes"};
    for (std::string v : GetParam().args) {
        // Replaces the first @DIR@ only, 5 being its length, so an argument may hold it once.
        if (v.find("@DIR@") != std::string::npos) v.replace(v.find("@DIR@"), 5, dir);
        args.push_back(v);
    }
    many_run r = run_many(args, dir);
    // One status for all refusals. It lies above the counts of failed lines used in these tests,
    // so the two are not confused here.
    EXPECT_EQ(r.exit_code, 250) << r.out << r.err;
    std::string says = GetParam().says;
    if (says.find("@DIR@") != std::string::npos) says.replace(says.find("@DIR@"), 5, dir);
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("try 1"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Flash "), std::string::npos) << "refused before the question: " << r.out;
    // Read back in each case, also in those that do not name this report, so a refusal that
    // touched it for any reason would be seen.
    std::ifstream kept(dir + "/old.jsonl");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), old_report) << "a report refused is left as it was";
}

// Devices and hosts are compared by what they lead to, not by their spelling: a link to /dev/null
// equals /dev/null, and localhost equals 127.0.0.1. In the usb and bogus cases a good sim line
// stands first, and the whole run is refused all the same.
INSTANTIATE_TEST_SUITE_P(
    Lines, ManyRefusal,
    testing::Values(
        refusal_case{"SameDeviceByLink", {"/dev/null", "@DIR@/by-id-link"}, "are the same device"},
        refusal_case{"SameHostAndPort", {"tcp:localhost:7999", "tcp:127.0.0.1:7999"}, "same host and port"},
        refusal_case{"UsbSerialMatchingNone", {"sim", "usb:FLX-NO-SUCH-SERIAL"}, "matches no serial port"},
        refusal_case{"NoLine", {"sim", "bogus"}, "names no line"},
        refusal_case{"MissingLinesFile", {"--lines", "@DIR@/none"}, "cannot read the list of lines @DIR@/none: No such file"},
        refusal_case{"LinesFileAFolder", {"--lines", "@DIR@/a-folder"}, "it is a folder"},
        refusal_case{"ConfigurationAFolder", {"--config", "@DIR@/a-folder", "sim"}, "cannot read the configuration file"},
        refusal_case{"ConfigurationMissing", {"--config", "@DIR@/none.cfg", "sim"}, "none.cfg: No such file"}),
    [](const testing::TestParamInfo<refusal_case>& i) { return std::string(i.param.name); });

// Every number whole and in its range, named with the option.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ManyRefusal,
    testing::Values(refusal_case{"JobsZero", {"--jobs", "0", "sim"}, "--jobs 0: N is a whole number from 1 to 100000"},
                    refusal_case{"JobsBelowZero", {"--jobs", "-1", "sim"}, "--jobs -1: N is a whole number from 1"},
                    refusal_case{"JobsWord", {"--jobs", "abc", "sim"}, "--jobs abc: N is a whole number"},
                    refusal_case{"JobsEmpty", {"--jobs", "", "sim"}, "--jobs '': N is a whole number"},
                    refusal_case{"JobsFraction", {"--jobs", "1.5", "sim"}, "--jobs 1.5: N is a whole number"},
                    refusal_case{"JobsMissing", {"sim", "--jobs"}, "--jobs needs a value"},
                    refusal_case{"RetryBelowZero", {"--retry", "-1", "sim"}, "--retry -1: K is a whole number from 0 to 100"},
                    refusal_case{"RetryWord", {"--retry", "two", "sim"}, "--retry two: K is a whole number"},
                    refusal_case{"WallLimitWithUnit", {"--wall-limit", "2m", "sim"},
                                 "--wall-limit 2m: S is a whole number from 1 to 1000000000"},
                    refusal_case{"WallLimitPastRange", {"--wall-limit", "9999999999999", "sim"},
                                 "--wall-limit 9999999999999: S is a whole number from 1 to 1000000000"}),
    [](const testing::TestParamInfo<refusal_case>& i) { return std::string(i.param.name); });

// FLX's options checked once by FLX's own rules, in FLX's own words; one
// put before the `--` is pointed to it.
INSTANTIATE_TEST_SUITE_P(
    FlxOptions, ManyRefusal,
    testing::Values(
        refusal_case{"ForgottenDashDash", {"a=sim", "/b=115200"},
                     "\"/b=115200\" reads as an FLX option and is no file: FLX's options go after --"},
        refusal_case{"ForgottenDashDashInALinesFile", {"--lines", "@DIR@/lines-option-first"},
                     "lines-option-first:1: \"/b=115200\" reads as an FLX option"},
        refusal_case{"BitRate", {"sim", "--", "/b=12345"}, "FLX refuses its options /p /b=12345: ERROR(07) Unsupported bit rate (exit 7)"},
        refusal_case{"UnknownOption", {"sim", "--", "/zz"}, "ERROR(04) Unknown parameter in command line (exit 4)"},
        refusal_case{"ComPort", {"sim", "--", "/c=9"}, "ERROR(09) Unsupported COM port (exit 9)"},
        refusal_case{"Usage", {"sim", "--", "/?"}, "/? shows FLX's usage or credits and ends its run: nothing would be flashed"},
        refusal_case{"NoPortAtTheBase", {"sim", "--", "/a=300"},
                     "flx refuses to run FLX with /p /a=300: --port: FLX's options select the base 0x300"},
        refusal_case{"UnknownFaultOfASimulatedLine", {"a=sim", "b=sim:nonsense"},
                     "(line b): --port sim:nonsense: the simulated modem has no fault \"nonsense\""},
        refusal_case{"OneLinesOwnOptions", {"--lines", "@DIR@/lines-bad-rate"},
                     "FLX refuses its options /p /b=12345 (line bad): ERROR(07)"},
        refusal_case{"NotFlx", {"--flx", "/bin/false", "sim"}, "cannot check FLX's options with /bin/false: it ended with exit 1"},
        refusal_case{"FlxThatSaysNothing", {"--flx", "@DIR@/mute-flx", "sim"}, "it ended with exit 4 and said nothing"}),
    [](const testing::TestParamInfo<refusal_case>& i) { return std::string(i.param.name); });

// A report is a new file, or with --append one of the same form and columns.
INSTANTIATE_TEST_SUITE_P(
    Reports, ManyRefusal,
    testing::Values(
        refusal_case{"Exists", {"--report", "@DIR@/old.jsonl", "sim"}, "the report @DIR@/old.jsonl exists: give --append"},
        refusal_case{"AppendOntoOtherColumns", {"--append", "--report", "@DIR@/other.csv", "sim"},
                     "holds another form or other columns than this run writes (CSV): its first row is not the header"},
        refusal_case{"AppendCsvOntoJson", {"--append", "--report", "@DIR@/json.csv", "sim"}, "(CSV)"},
        refusal_case{"AppendJsonOntoCsv", {"--append", "--report", "@DIR@/csv.jsonl", "sim"},
                     "(JSON Lines): row 1 is not a JSON object"},
        refusal_case{"AppendJsonLackingColumns", {"--append", "--report", "@DIR@/old.jsonl", "sim"},
                     "(JSON Lines): row 1 lacks the column "},
        refusal_case{"AppendWithoutReport", {"--append", "sim"}, "--append adds to a report"},
        refusal_case{"CsvHeaderOntoAFullDevice", {"--report", "@DIR@/full.csv", "sim"},
                     "cannot write the report @DIR@/full.csv: No space left on device"}),
    [](const testing::TestParamInfo<refusal_case>& i) { return std::string(i.param.name); });

}  // namespace
