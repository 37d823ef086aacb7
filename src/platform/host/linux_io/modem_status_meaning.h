// The word the event stream gives a status byte of the modem (its
// "meaning", docs/events.md), as FLX's own messages name the status.
#ifndef FLX_HOST_LINUX_IO_MODEM_STATUS_MEANING_H
#define FLX_HOST_LINUX_IO_MODEM_STATUS_MEANING_H

namespace host {

// "success" (20), "erasing", "erased", "bad line checksum" (24) to
// "bad programming voltage" (29); "unknown" for any other byte.
const char* modem_status_meaning(int byte);

}  // namespace host

#endif
