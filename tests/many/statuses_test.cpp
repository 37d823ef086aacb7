// What an exit code of flx means is written three times: FLX's messages
// (src/frontend/messages.cpp, with the emulated PC's own ends in
// bios_dos/dos.h), flx-many's table (many/statuses.cpp) and the table of
// retries in docs/many.md. Here each code's words are held in all three,
// and the document's column of retries to what flx-many does. The words
// the event stream gives a modem's status byte (linux_io/
// modem_status_meaning.cpp, listed in docs/events.md) are held to FLX's
// messages and to that document the same way.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bios_dos/dos.h"
#include "fresh_process.h"
#include "frontend/messages.h"
#include "frontend/status.h"
#include "linux_io/modem_status_meaning.h"
#include "pc/machine.h"
#include "run_flx.h"
#include "statuses.h"

namespace {

struct status_words {
    int status;         // FLX's final status, or an end of the emulated PC
    const char* flx;    // in FLX's message of that status ("": FLX prints none)
    const char* many;   // in flx-many's meaning of its exit code
    const char* docs;   // in the Status cell of its row in docs/many.md ("": not in that table)
};

// The ends of the emulated PC are not FLX's statuses: no message of FLX's.
bool is_pc_end(int status) { return status >= host::exit_refused; }

const status_words rows[] = {
    {status_success, "successful download", "flashed", ""},
    {status_refused, "aborted by user", "aborted", "aborted"},
    {status_information, " ok", "usage", "usage shown"},
    {status_unknown_option, "unknown parameter", "option was refused", "option refused"},
    {status_not_hex, "non hexidecimal", "option was refused", "option refused"},
    {status_syntax_a, "syntax error in /a", "option was refused", "option refused"},
    {status_bad_rate, "unsupported bit rate", "option was refused", "option refused"},
    {status_syntax_b, "syntax error in /b", "option was refused", "option refused"},
    {status_bad_com, "unsupported com port", "option was refused", "option refused"},
    {status_syntax_c, "syntax error in /c", "option was refused", "option refused"},
    {status_bad_irq, "unsupported irq", "option was refused", "option refused"},
    {status_syntax_i, "syntax error in /i", "option was refused", "option refused"},
    {status_no_response, "modem not responding", "modem not responding", "modem not responding"},
    {status_handshake_failed, "handshake failed", "handshake failed", "handshake failed"},
    {status_platform_refused, "platform not compatible", "platform not compatible", "platform"},
    {status_country_refused, "country not compatible", "country not compatible", "country"},
    {24, "bad line checksum", "bad line checksum", "bad line checksum"},
    {25, "bad crc", "bad crc", "bad crc"},
    {26, "inter-gap timeout", "inter-gap timeout", "inter-gap timeout"},
    {27, "block erase error", "block erase error", "block erase"},
    {28, "write error", "write error", "write"},
    {29, "bad programming voltage", "bad programming voltage", "programming voltage"},
    {status_corrupt_image, "modem code is corrupted", "modem code is corrupted", "modem code is corrupted"},
    {status_default_message, "unknown message", "unknown status", "unknown status"},
    // FLX shows the default message for it; flx-many and the document say
    // what it was.
    {status_unexpected_byte, "unknown message", "unexpected byte", "unexpected byte"},
    {status_bad_base, "port base address", "port base address", "port base"},
    {host::exit_refused, "", "refused before the start", "refused before the start"},
    {host::exit_wall_limit, "", "wall-time limit", "wall-time limit"},
    {host::exit_idle, "", "nothing left", "idle"},
    {host::exit_time_limit, "", "time limit", "time limit"},
    {host::exit_no_more_keys, "", "key", "no keys"},
};

int exit_of(int status) { return is_pc_end(status) ? status : exit_code_for(static_cast<int16_t>(status)); }

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A row of the document's table of retries: its exit codes, its Status cell
// and whether another try is made.
struct docs_row {
    std::vector<int> codes;
    std::string status;
    bool retried = false;
    std::string text;
};

// "13", "31, 32", "1, 4-12, 33", "252 to 255, a signal": the codes (a
// signal as the exit codes of a few of them).
std::vector<int> codes_of(const std::string& cell) {
    std::vector<int> codes;
    std::istringstream parts(cell);
    for (std::string part; std::getline(parts, part, ',');) {
        if (part.find("signal") != std::string::npos) {
            for (int sig : {SIGHUP, SIGINT, SIGKILL, SIGSEGV, SIGTERM}) codes.push_back(128 + sig);
            continue;
        }
        int from = 0, to = 0;
        char dash = 0;
        if (std::sscanf(part.c_str(), " %d to %d", &from, &to) == 2 ||
            (std::sscanf(part.c_str(), " %d%c%d", &from, &dash, &to) == 3 && dash == '-')) {
            for (int c = from; c <= to; ++c) codes.push_back(c);
        } else if (std::sscanf(part.c_str(), " %d", &from) == 1) {
            codes.push_back(from);
        } else {
            ADD_FAILURE() << "not an exit code: '" << part << "' in '" << cell << "'";
        }
    }
    return codes;
}

std::vector<docs_row> docs_table() {
    std::istringstream in(flxtest::read_file(std::string(FLX_SOURCE_DIR) + "/docs/many.md"));
    std::vector<docs_row> table;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("| Exit code | Status | Another try |", 0) == 0) {
            inside = true;
            continue;
        }
        if (!inside || line.rfind("|---", 0) == 0) continue;
        if (line.empty() || line[0] != '|') break;
        std::vector<std::string> cells;
        std::istringstream c(line.substr(1));
        for (std::string cell; std::getline(c, cell, '|');) cells.push_back(cell);
        if (cells.size() < 3) {
            ADD_FAILURE() << "a row of three cells: " << line;
            continue;
        }
        std::string retry = lower(cells[2]);
        EXPECT_TRUE(retry.find(" yes") == 0 || retry.find(" never") == 0) << line;
        table.push_back({codes_of(cells[0]), lower(cells[1]), retry.find(" yes") == 0, line});
    }
    EXPECT_FALSE(table.empty()) << "no table of retries in docs/many.md";
    return table;
}

TEST(StatusTables, EachCodeMeansInFlxManyAndItsDocumentWhatFlxsMessageSays) {
    // flx-many's words and the document's, by the exit code.
    const std::vector<docs_row> docs = docs_table();
    for (const status_words& r : rows) {
        const int code = exit_of(r.status);
        SCOPED_TRACE("exit " + std::to_string(code));
        EXPECT_NE(lower(many::exit_meaning(code)).find(r.many), std::string::npos) << many::exit_meaning(code);
        auto row = std::find_if(docs.begin(), docs.end(), [&](const docs_row& d) {
            return std::count(d.codes.begin(), d.codes.end(), code) > 0;
        });
        if (!*r.docs) {
            EXPECT_EQ(row, docs.end()) << row->text;
            continue;
        }
        ASSERT_NE(row, docs.end()) << "not in the table of retries of docs/many.md";
        EXPECT_NE(row->status.find(r.docs), std::string::npos) << row->text;
    }
    // FLX's own words, from the program's messages on the emulated PC.
    FLX_FRESH({
        const std::string& out = host::machine::get().dos.stdout_bytes();
        for (const status_words& r : rows) {
            if (is_pc_end(r.status)) continue;
            std::size_t from = out.size();
            report_status(static_cast<int16_t>(r.status));
            EXPECT_NE(lower(out.substr(from)).find(r.flx), std::string::npos)
                << "status " << r.status << ": " << out.substr(from);
        }
        // Every status whose message names its own number is one of the rows.
        for (int16_t s = 1; s < 64; ++s) {
            std::size_t from = out.size();
            report_status(s);
            char own[16];
            std::snprintf(own, sizeof own, "ERROR(%02d)", s);
            if (out.find(own, from) == std::string::npos) continue;
            EXPECT_TRUE(std::any_of(std::begin(rows), std::end(rows), [&](const status_words& r) { return r.status == s; }))
                << "FLX's status " << s << " has a message of its own but no row here";
        }
    });
}

TEST(StatusTables, TheDocumentRetriesWhatFlxManyRetries) {
    std::map<int, int> rows_of;
    for (const docs_row& d : docs_table()) {
        for (int code : d.codes) {
            SCOPED_TRACE(d.text);
            EXPECT_EQ(many::worth_retrying(code), d.retried) << "exit " << code;
            EXPECT_EQ(++rows_of[code], 1) << "exit " << code << " in two rows";
        }
    }
    // Every failure of the table above is in the document.
    for (const status_words& r : rows) {
        const int code = exit_of(r.status);
        if (code == 0) continue;
        EXPECT_EQ(rows_of.count(code), 1u) << "exit " << code << " is not in docs/many.md";
    }
}

TEST(StatusTables, TheEventStreamNamesEachModemStatusAsFlxsMessageAndItsDocumentDo) {
    // The meanings' cell of the status event in docs/events.md: its words in
    // backquotes, in order.
    std::istringstream in(flxtest::read_file(std::string(FLX_SOURCE_DIR) + "/docs/events.md"));
    std::vector<std::string> documented;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("| status | meaning |", 0) != 0) continue;
        for (std::size_t at = line.find('`'); at != std::string::npos; at = line.find('`', at)) {
            std::size_t end = line.find('`', at + 1);
            if (end == std::string::npos) break;
            documented.push_back(line.substr(at + 1, end - at - 1));
            at = end + 1;
        }
    }
    const int bytes[] = {20, 21, 22, 24, 25, 26, 27, 28, 29, 0x41};  // the statuses, then a byte that is none
    std::vector<std::string> words;
    for (int b : bytes) words.push_back(host::modem_status_meaning(b));
    EXPECT_EQ(documented, words) << "the status event's meanings in docs/events.md";
    // FLX's own message of each status that ends a download, and of a byte
    // that is none ("unknown message"); 21 and 22 are steps, with no message.
    FLX_FRESH({
        const std::string& out = host::machine::get().dos.stdout_bytes();
        for (int b : bytes) {
            if (b == status_erasing || b == status_erased) continue;
            std::size_t from = out.size();
            report_status(static_cast<int16_t>(b));
            EXPECT_NE(lower(out.substr(from)).find(lower(host::modem_status_meaning(b))), std::string::npos)
                << "status " << b << ": " << out.substr(from);
        }
    });
}

}  // namespace
