// What the simulated modem reports at the end of a run ("key value" lines,
// e.g. "modem_code bytes 319998 records 15244 verdict 20 image equal"), as
// the tests and benchmarks read it.
#ifndef FLX_TEST_MODEM_REPORT_H
#define FLX_TEST_MODEM_REPORT_H

#include <map>
#include <string>

#include "run_flx.h"

namespace flxtest {

// The number after `word` in the field `key`; -1 when there is none.
long field_number(const std::map<std::string, std::string>& fields, const std::string& key, const std::string& word);

// A whole download at 115200 bps as flx and the modem behind a device end
// saw it: exit 0 with FLX's message of success, the flash holding the whole
// code image, and each handshake's user, sync and echo rate set on the
// device in order (the peer's "peer_rates").
void expect_whole_download(const flx_run& r, const std::map<std::string, std::string>& modem);

}  // namespace flxtest

#endif
