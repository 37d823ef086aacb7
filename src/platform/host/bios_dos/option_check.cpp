#include "bios_dos/option_check.h"

#include <cstdio>
#include <cstdlib>

#include "frontend/messages.h"
#include "frontend/options.h"
#include "frontend/status.h"
#include "pc/machine.h"

namespace host {

void check_flx_options(machine& m, const std::vector<std::string>& args) {
    // What the program prints (its usage for /?, a message) is kept aside;
    // only the message of a refusal is said.
    m.dos.set_stdout_is_console(false);
    m.dos.set_stdout_fd(-1);  // recorded only
    m.dos.on_exit = nullptr;
    int16_t result = status_go_on;
    std::string shown;
    for (const std::string& a : args) {
        result = parse_option(a.c_str());
        shown = a;
        if (result != status_go_on) break;
    }
    if (result == status_go_on) result = check_base_addr();
    if (result == status_go_on) std::exit(0);
    if (result == status_information) {
        std::fprintf(stderr, "flx: %s shows FLX's usage or credits and ends its run: nothing would be flashed\n",
                     shown.c_str());
        std::exit(status_information);
    }
    const std::size_t from = m.dos.stdout_bytes().size();
    report_status(result);
    std::fputs(m.dos.stdout_text_since(from).c_str(), stdout);
    std::fflush(stdout);
    std::exit(exit_code_for(result));
}

}  // namespace host
