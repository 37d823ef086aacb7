/*
 * Answers two questions about an exit code from one constant table: whether to try again, and how
 * to word it. Both look for a row with an equal code and have a fallback when there is none.
 */
#include "statuses.h"

namespace many {

namespace {

struct status_row {
    int code;
    bool retried;
    const char* meaning;
};

// docs/many.md holds the same table.
constexpr status_row rows[] = {
    {0, false, "flashed"},
    {1, false, "aborted by the user"},
    {3, false, "FLX showed its usage or credits: nothing was flashed"},
    {13, true, "modem not responding"},
    {15, true, "handshake failed"},
    {16, false, "platform not compatible"},
    {18, false, "country not compatible"},
    {24, true, "bad line checksum"},
    {25, true, "bad CRC"},
    {26, true, "inter-gap timeout"},
    {27, false, "block erase error"},
    {28, false, "write error"},
    {29, false, "bad programming voltage"},
    {30, false, "FLX's modem code is corrupted"},
    {31, true, "unknown status from the modem"},
    {32, true, "unexpected byte from the modem"},
    {33, false, "a port base address no serial card can have"},
    {250, false, "refused before the start (the line cannot be opened, a setting)"},
    {252, false, "stopped by its wall-time limit"},
    {253, false, "nothing left that could happen"},
    {254, false, "past its virtual time limit"},
    {255, false, "waited for a key"},
};

}  // namespace

// A code without a row, such as 137 after signal 9, is not retried.
bool worth_retrying(int code) {
    for (const status_row& r : rows) {
        if (r.code == code) return r.retried;
    }
    return false;
}

std::string exit_meaning(int code) {
    for (const status_row& r : rows) {
        if (r.code == code) return r.meaning;
    }
    // Reached just for codes without a row. A shell reports a signal as 128 plus its number, so
    // 137 reads "ended by signal 9", while 128 itself reads "exit 128".
    if (code > 128 && code < 160) return "ended by signal " + std::to_string(code - 128);
    if (code >= 4 && code <= 12) return "an FLX option was refused";
    return "exit " + std::to_string(code);
}

}  // namespace many
