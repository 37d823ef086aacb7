/*
 * Turns a modem status byte into fixed text with one switch.
 */
#include "linux_io/modem_status_meaning.h"

#include "protocol/constants.h"

namespace host {

// Every result is a string literal: it stays valid for the whole run and must not be freed.
const char* modem_status_meaning(int byte) {
    switch (byte) {
    case modem_verdict_good: return "success";
    case modem_erasing: return "erasing";
    case modem_erased: return "erased";
    case 24: return "bad line checksum";
    case 25: return "bad CRC";
    case 26: return "inter-gap timeout";
    case 27: return "block erase error";
    case 28: return "write error";
    case 29: return "bad programming voltage";
    default: return "unknown";
    }
}

}  // namespace host
