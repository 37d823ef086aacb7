// The emulated DOS: when a Ctrl-C or Ctrl-Break is looked for and what the
// int 23h handler decides, where keys come from, file opening, standard
// output and the end of the process.
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fresh_process.h"
#include "pc/machine.h"
#include "platform.h"
#include "bios_dos/report.h"
#include "run_flx.h"

namespace {

using host::machine;

// Neither variable is reset anywhere, yet each case expects a count of 0 or 1, so every body that
// uses them has to start in a fresh process where they still hold these first values.
int break_calls = 0;
// The answer decides what DOS does after a break: with 1 the interrupted call goes on, with 0 the
// program ends with code 0. A test that wants the second sets it before the break is looked for.
std::int16_t break_answer = 1;
std::int16_t on_break() {
    ++break_calls;
    return break_answer;
}

// Both conditions are needed: the last scan code leaves the queue before the int 09h handler has
// read it from the output port, and until then its key is not in the BIOS buffer. The loop has no
// limit of its own, so it relies on a handler that reads the port.
void settle(machine& m) {
    while (m.keyboard.queued() > 0 || m.keyboard.output_pending()) m.relax();
}

// A Ctrl-C waiting in the BIOS key buffer.
void type_ctrl_c(machine& m) {
    // Typing just queues scan codes. Without the settle below, the DOS call under test could run
    // before the 03 is in the buffer and find nothing to look at.
    m.keyboard.type_ascii(0x03);
    settle(m);
}

// Standard error of this process from here on goes to a file.
std::string stderr_path;
// Descriptor 2 itself is replaced, so text written past stdio lands in the file too. The path
// stays in a global because the exit callbacks, which read the file once the program has ended,
// take no captures from the body.
void capture_stderr() {
    stderr_path = flxtest::make_temp_dir() + "/stderr";
    // After the dup2, descriptor 2 keeps the file open by itself, so the first descriptor can be
    // closed at once.
    int fd = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
}

std::string file_text(const std::string& path) {
    // Binary mode and a copy of the whole stream buffer keep every byte, line ends included.
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Five services run with BREAK off and on, ten fresh programs in all, each with one ^C waiting.
// For 40h with BREAK on the handler runs once, "^C" stands at the top left, the cursor is at the
// start of row 1 and the buffer is empty. With BREAK off the count is 0, the cursor stays on row 0
// and the ^C is still waiting.
TEST(Dos, CtrlCIsLookedForByKeyPendingAlwaysByOtherCallsOnlyWithBreakOnAndNeverBy06hOr07h) {
    enum class rule { never, always, extended };
    struct service_case {
        const char* name;
        std::function<void()> call;
        // Expected behaviour of the service: "extended" means that it looks for a break just when
        // the BREAK setting is on, while the other two ignore that setting.
        rule looks;
    };
    // The calls carry checks of their own where the result depends on the ^C: 07h hands it over as
    // a key, 06h leaves it, and 0Bh reports no key because the break check has already removed it.
    const service_case cases[] = {
        {"06h direct console output",
         [] {
             dos_console_out('x');
             EXPECT_FALSE(machine::get().keyboard.buffer_empty()) << "the ^C stays";
         },
         rule::never},
        {"07h key read", [] { EXPECT_EQ(dos_read_key(), 0x03) << "the ^C is an ordinary key"; },
         rule::never},
        {"0Bh key pending", [] { EXPECT_EQ(dos_key_pending(), 0) << "the ^C was taken"; },
         rule::always},
        {"40h write", [] { dos_write_stdout("ab", 2); }, rule::extended},
        {"3Dh open", [] { EXPECT_EQ(dos_open("absent.xyz"), -1); }, rule::extended},
    };
    for (const service_case& k : cases) {
        for (std::uint8_t extended : {0, 1}) {
            SCOPED_TRACE(std::string(k.name) + (extended ? ", BREAK ON" : ", BREAK OFF"));
            // A new process for each pair is what makes the exact counts, cursor positions and
            // screen cells below comparable, since a break leaves marks in all of them.
            FLX_FRESH({
                machine& m = machine::get();
                dos_set_break_check(extended);
                dos_set_break_handler(on_break);
                type_ctrl_c(m);
                k.call();
                bool looked = k.looks == rule::always || (k.looks == rule::extended && extended);
                EXPECT_EQ(break_calls, looked ? 1 : 0);
                // A break seen is shown as "^C" and a line end on the screen.
                std::string row0{static_cast<char>(m.screen.at(0, 0).ch), static_cast<char>(m.screen.at(0, 1).ch)};
                EXPECT_EQ(row0 == "^C", looked) << row0;
                EXPECT_EQ(m.screen.cursor_row(), looked ? 1 : 0);
                EXPECT_EQ(m.screen.cursor_column(), 0);
                EXPECT_EQ(m.dos.stdout_bytes().find('^'), std::string::npos) << "not on standard output";
                EXPECT_EQ(m.dos.breaks_seen(), looked ? 1 : 0);
                if (k.looks != rule::never) {
                    // The two "never" services are left out because their buffers differ for
                    // another reason: 07h has read the ^C as a key and 06h has not touched it.
                    // Each checks that in its own call.
                    EXPECT_EQ(m.keyboard.buffer_empty(), looked) << "DOS takes the ^C it sees";
                }
            });
        }
    }
}

// The same look at the keyboard is taken with both handler answers. With 1, dos_key_pending
// returns and the break flag has been cleared; with 0, the call does not come back and the process
// ends with code 0.
TEST(Dos, CtrlBreakReachesTheHandlerAndItsAnswerResumesOrEndsTheProgram) {
    FLX_FRESH({
        machine& m = machine::get();
        dos_set_break_handler(on_break);
        m.keyboard.press_ctrl_break();
        settle(m);
        (void)dos_key_pending();
        EXPECT_EQ(break_calls, 1) << "the handler ran and the call went on";
        EXPECT_FALSE(m.keyboard.break_pending());
    });

    auto ended = flxtest::in_fresh_process([] {
        machine& m = machine::get();
        // The answer is changed inside the process that will see the break, before the key is
        // typed, so the handler already gives 0 on its first call.
        break_answer = 0;
        dos_set_break_handler(on_break);
        type_ctrl_c(m);
        (void)dos_key_pending();
        // Reached just when dos_key_pending returns. An exit code of 0 alone would not tell this
        // from a good end, which is why ended.failed is checked as well.
        ADD_FAILURE() << "the program went on after its handler asked to end it";
    });
    EXPECT_EQ(ended.dos_exit, 0) << "DOS ends the program with code 0";
    EXPECT_FALSE(ended.failed);
}

// A pipe with two bytes plays the redirected input. Reading it gives 'y', then 03 as an ordinary
// key, then the end of the file, where a key is still reported ready but the next read ends the
// run with its own exit code.
TEST(Dos, KeysComeFromStandardInputWhenRedirectedAndTheirEndStopsTheRun) {
    auto r = flxtest::in_fresh_process(
        [] {
            machine& m = machine::get();
            // Both bytes fit in the pipe, so the write does not wait for a reader. The write end
            // must then be closed: while a writer remains, an empty pipe makes a read wait instead
            // of reporting the end of the file.
            int p[2];
            ASSERT_EQ(::pipe(p), 0);
            (void)!::write(p[1], "y\x03", 2);
            ::close(p[1]);
            ::dup2(p[0], 0);
            ::close(p[0]);
            m.dos.set_keys_from_stdin(true);
            // If the read took keys from the BIOS buffer, it would give this 'k' first and the
            // check for 'y' would fail.
            m.keyboard.type_ascii('k');  // the keyboard is not where keys come from
            settle(m);
            // The capture has to be in place before the last read, since the message about the
            // ended input is written on the way out of the program.
            capture_stderr();

            EXPECT_NE(dos_key_pending(), 0);
            EXPECT_EQ(dos_read_key(), 'y');
            EXPECT_EQ(dos_read_key(), 0x03);
            EXPECT_NE(dos_key_pending(), 0) << "at the end of a file DOS says a key is ready";
            (void)dos_read_key();
            ADD_FAILURE() << "a key was read after the input ended";
        },
        [](int) {
            // Flushed first so that text still held by stdio is in the file before it is read
            // back.
            std::fflush(stderr);
            std::string err = file_text(stderr_path);
            EXPECT_NE(err.find("standard input has ended"), std::string::npos) << err;
        });
    EXPECT_EQ(r.dos_exit, host::exit_no_more_keys);
    EXPECT_FALSE(r.failed);
}

// Three ways to meet the keyboard: polling until a key comes at 3 virtual seconds, reading while
// scan codes are on their way, and reading when nothing is queued. The last must end the run,
// since a wait could not be satisfied.
TEST(Dos, KeysComeFromTheBiosBufferWhenTypedAndNoneLeftEndsTheRun) {
    auto r = flxtest::in_fresh_process([] {
        machine& m = machine::get();
        host::nanos typed_at = m.clock.now() + 3'000'000'000;
        m.clock.schedule(typed_at, [&m] { m.keyboard.type_ascii('q'); });
        while (!dos_key_pending()) cpu_relax();
        // Strictly later than the typing itself, because the scan codes still need time to pass
        // through the 8042 and the handler.
        EXPECT_GT(m.clock.now(), typed_at);
        EXPECT_EQ(dos_read_key(), 'q');
        // There is no settle here on purpose: the buffer is empty when the read starts and the key
        // is still in the keyboard's queue.
        m.keyboard.type_ascii('r');
        EXPECT_EQ(dos_read_key(), 'r') << "the read waits while the key is on its way";
        (void)dos_read_key();  // nothing typed, nothing coming
        ADD_FAILURE() << "a key was read that nobody typed";
    });
    EXPECT_EQ(r.dos_exit, host::exit_no_more_keys);
    EXPECT_FALSE(r.failed);
}

// Unlike the test above, this one does not poll. The first read starts with an empty buffer and
// nothing queued, and has to let virtual time run the 5 seconds to the key announced with
// press_at; the second has no key ahead and ends the run.
TEST(Dos, AReadWaitsForAKeyThatComesLaterInVirtualTime) {
    // A first read that gave up would end the run with the same exit code as the second. This flag
    // tells the two apart, and being static it can be used by both lambdas without a capture.
    static bool first_read_done = false;
    auto r = flxtest::in_fresh_process(
        [] {
            machine& m = machine::get();
            host::nanos typed_at = m.clock.now() + 5'000'000'000;
            m.keyboard.press_at(typed_at, [&m] { m.keyboard.type_ascii('n'); });
            EXPECT_EQ(dos_read_key(), 'n') << "the buffer was empty when the read began";
            EXPECT_GT(m.clock.now(), typed_at);
            first_read_done = true;
            (void)dos_read_key();  // none left to come
            ADD_FAILURE() << "a key was read that nobody typed";
        },
        [](int) { EXPECT_TRUE(first_read_done) << "the run ended while a key was still to come"; });
    EXPECT_EQ(r.dos_exit, host::exit_no_more_keys);
    EXPECT_FALSE(r.failed);
}

// int 21h 07h gives an extended key as 0, keeps its scan code for the next
// read, and 0Bh reports a key ready while one is kept.
TEST(Dos, ExtendedKeyReadsAsZeroThenItsScanCodeWhichCountsAsAKeyReady) {
    struct key_case {
        const char* name;
        // Raw codes as the keyboard sends them: a release is the press code plus 80h, so F1 is 3B
        // then BB. Shift-Tab and Alt-X put their modifier's press and release around the key,
        // leaving no modifier held for the 'y' that follows.
        std::vector<std::uint8_t> codes;
        std::uint8_t scan;
    };
    const key_case cases[] = {
        {"F1", {0x3B, 0xBB}, 0x3B},
        {"grey Up", {0xE0, 0x48, 0xE0, 0xC8}, 0x48},
        {"Shift-Tab", {0x2A, 0x0F, 0x8F, 0xAA}, 0x0F},
        {"Alt-X", {0x38, 0x2D, 0xAD, 0xB8}, 0x2D},
    };
    for (const key_case& k : cases) {
        SCOPED_TRACE(k.name);
        // For F1 the reads give 0, 3B and 'y'. After the first, 3B is held and 0Bh reports a key;
        // after the second the held code is gone; and the 'y' shows that the scan code came from
        // the same buffer entry, not from the next key.
        FLX_FRESH({
            machine& m = machine::get();
            m.keyboard.press_scancodes(k.codes);
            m.keyboard.type_ascii('y');
            settle(m);
            EXPECT_EQ(dos_read_key(), 0);
            EXPECT_EQ(m.dos.held_scan_code(), k.scan);
            EXPECT_NE(dos_key_pending(), 0);
            EXPECT_EQ(dos_read_key(), k.scan);
            EXPECT_EQ(dos_read_key(), 'y') << "the next key is not eaten";
            EXPECT_EQ(dos_key_pending(), 0);
            EXPECT_EQ(m.dos.held_scan_code(), std::nullopt);
        });
    }
}

// The program exits between the two reads of an extended key. The exit callback still sees that
// machine, so the report it builds must name the code that was not collected.
TEST(Dos, ScanCodeStillKeptAtExitShowsInTheReport) {
    std::string report;
    auto r = flxtest::in_fresh_process(
        [] {
            machine& m = machine::get();
            m.keyboard.press_scancodes({0x3C, 0xBC});  // F2
            settle(m);
            EXPECT_EQ(dos_read_key(), 0);
            dos_exit(0);
        },
        [](int code) {
            std::string text = host::machine_report(machine::get(), code);
            // The line ends on both sides pin the entire line, so a longer value or a field whose
            // name merely ends alike does not match.
            EXPECT_NE(text.find("\nheld_scan_code 3C\n"), std::string::npos) << text;
        });
    EXPECT_FALSE(r.failed);
    // The counterpart: a run that leaves no scan code behind writes "-" in the field.
    flxtest::flx_run clean = flxtest::run_flx({"/?"});
    EXPECT_EQ(clean.report.fields.at("held_scan_code"), "-");
}

// The file's 12 bytes are read as 4, then 8, then 0. Asking for 64 and getting 8 is no error, and
// the end is a count of 0 with result 0. The 1A at the tail comes back as data.
TEST(Dos, OpenFindsAFileOfTheCurrentFolderWhateverItsCase) {
    FLX_FRESH({
        machine& m = machine::get();
        std::string dir = flxtest::make_temp_dir();
        { std::ofstream(dir + "/NvK.CfG", std::ios::binary) << "ATZ\r\nAT&W\r\n\x1a"; }
        ASSERT_EQ(::chdir(dir.c_str()), 0);

        for (const char* name : {"nvk.cfg", "NVK.CFG", "NvK.CfG"}) {
            std::int16_t h = dos_open(name);
            ASSERT_GE(h, 0) << name;
            char buf[64];
            // A count that the reads cannot give here, so a call that fails to store its result is
            // noticed.
            std::uint16_t done = 99;
            EXPECT_EQ(dos_read(h, buf, 4, &done), 0);
            EXPECT_EQ(done, 4);
            EXPECT_EQ(std::string(buf, 4), "ATZ\r");
            EXPECT_EQ(dos_read(h, buf, sizeof buf, &done), 0);
            EXPECT_EQ(done, 8);
            EXPECT_EQ(std::string(buf, 8), "\nAT&W\r\n\x1a");
            EXPECT_EQ(dos_read(h, buf, sizeof buf, &done), 0);
            EXPECT_EQ(done, 0) << "the end";
            // The number of open files is checked on both sides of the close, so a handle kept by
            // one spelling of the name would show before the next is tried.
            EXPECT_EQ(m.dos.open_files(), 1);
            dos_close(h);
            EXPECT_EQ(m.dos.open_files(), 0);
        }
        EXPECT_EQ(dos_open("nvk.cf"), -1);
        EXPECT_EQ(dos_open("./nvk.cfg"), -1) << "only a name in the current folder";
        char buf[4];
        std::uint16_t done = 99;
        EXPECT_EQ(dos_read(77, buf, sizeof buf, &done), host::dos_error_invalid_handle)
            << "a handle that is not open";
        EXPECT_EQ(done, 0);
    });
}

// DOS never blocks the host on a file: a name that is not a regular file
// (a FIFO, whose open would wait for a writer; a folder; a device) is taken
// as absent, and standard error says why the file was passed over.
TEST(Dos, ANameThatIsNotARegularFileIsTakenAsAbsentAndSaidSo) {
    struct kind_case {
        const char* name;
        // Makes the object at the given path and returns 0 when that worked, as the system calls
        // do; the test stops if it did not.
        std::function<int(const std::string&)> make;
    };
    // A link to /dev/zero serves as the device because creating a device node normally needs
    // special rights. The file type must therefore be judged on what the link leads to.
    const kind_case cases[] = {
        {"fifo", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600); }},
        {"folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0700); }},
        {"device", [](const std::string& p) { return ::symlink("/dev/zero", p.c_str()); }},
    };
    for (const kind_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The object is made as NVK.CFG and asked for as nvk.cfg. The message is expected with the
        // name found in the folder, and no handle may stay open.
        FLX_FRESH({
            machine& m = machine::get();
            std::string dir = flxtest::make_temp_dir();
            ASSERT_EQ(c.make(dir + "/NVK.CFG"), 0);
            ASSERT_EQ(::chdir(dir.c_str()), 0);
            capture_stderr();
            EXPECT_EQ(dos_open("nvk.cfg"), -1);
            EXPECT_EQ(m.dos.open_files(), 0);
            std::string said = file_text(stderr_path);
            EXPECT_NE(said.find("flx: NVK.CFG is not a regular file"), std::string::npos) << said;
            EXPECT_NE(said.find("taken as absent"), std::string::npos) << said;
        });
    }
}

// As a signed 16-bit number, 40000 would be -25536 and look like a failure. The count is therefore
// passed back apart from the result, which stays 0, and the request uses 65535, the largest count
// 16 bits hold.
TEST(Dos, ReadOfMoreThan32KiBGivesItsWholeCount) {
    FLX_FRESH({
        std::string dir = flxtest::make_temp_dir();
        const std::size_t size = 40000;
        { std::ofstream(dir + "/big.bin", std::ios::binary) << std::string(size, 'a'); }
        ASSERT_EQ(::chdir(dir.c_str()), 0);
        std::int16_t h = dos_open("big.bin");
        ASSERT_GE(h, 0);
        std::string buf(65535, '\0');
        std::uint16_t done = 0;
        EXPECT_EQ(dos_read(h, buf.data(), 65535, &done), 0);
        EXPECT_EQ(done, size) << "a count of 32768 or more is not an error";
        dos_close(h);
    });
}

TEST(Dos, StandardOutputIsRecordedCopiedWhenRedirectedAndDrawnWhenTheConsole) {
    // Redirected, the bytes go to the pipe and the record while row 0 stays blank. On the console,
    // "x", a tab and "z" put z in column 8, and C9 lands at the start of row 1 with the cursor in
    // column 1. The record keeps the tab as written, not the spaces drawn for it.
    FLX_FRESH({
        machine& m = machine::get();
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        m.dos.set_stdout_fd(p[1]);
        dos_write_stdout("ab\r\n", 4);
        dos_console_out('Y');
        ::close(p[1]);
        char buf[16];
        ssize_t n = ::read(p[0], buf, sizeof buf);
        EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "ab\r\nY");
        EXPECT_EQ(m.dos.stdout_bytes(), "ab\r\nY");
        EXPECT_EQ(m.screen.row_text(0), std::string(80, ' ')) << "redirected: not on the screen";

        // The console: bytes go through the BIOS teletype, tabs to 8 columns.
        m.dos.set_stdout_is_console(true);
        dos_write_stdout("x\tz\r\n\xC9", 6);
        EXPECT_EQ(m.screen.row_text(0).substr(0, 10), "x       z ");
        EXPECT_EQ(m.screen.at(1, 0).ch, 0xC9);
        EXPECT_EQ(m.screen.cursor_row(), 1);
        EXPECT_EQ(m.screen.cursor_column(), 1);
        EXPECT_EQ(m.dos.stdout_bytes(), "ab\r\nYx\tz\r\n\xC9");
    });
}

TEST(Dos, ExitKeepsTheCodeAndClosesOpenFiles) {
    // Made before the fresh process starts and captured by reference, so the file is already there
    // when the program changes to its folder.
    std::string dir = flxtest::make_temp_dir();
    { std::ofstream(dir + "/a.txt") << "a"; }
    auto r = flxtest::in_fresh_process(
        [&] {
            ASSERT_EQ(::chdir(dir.c_str()), 0);
            // The handle is dropped on purpose: the file must be closed by the exit itself, which
            // the callback sees as a count of 0 open files.
            ASSERT_GE(dos_open("A.TXT"), 0);
            dos_exit(7);
        },
        [](int code) {
            machine& m = machine::get();
            EXPECT_EQ(code, 7);
            EXPECT_EQ(m.dos.exit_code(), 7);
            EXPECT_EQ(m.dos.open_files(), 0);
        });
    EXPECT_EQ(r.dos_exit, 7);
    EXPECT_FALSE(r.failed);
}

}  // namespace
