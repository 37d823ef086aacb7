// Where flx_modem_tcp's reports go and how each is written: one modem's to
// its file (a bank's in a folder, with the program's own beside them) or to
// standard output, always whole.
#ifndef FLX_SIM_MODEM_TCP_REPORTS_H
#define FLX_SIM_MODEM_TCP_REPORTS_H

#include <memory>
#include <string>

namespace sim {

// "modem_cpu user U sys S\n": the processor time of the program so far,
// all its threads.
std::string cpu_text();

// A report of one modem of a bank is `folder`/modem-I.txt, the program's
// `folder`/program.txt; "" (standard output) stays "".
std::string bank_report_path(const std::string& folder, int modem);
std::string program_report_path(const std::string& folder);

// Writes `text` to `path` whole (a file put in place at once), or to
// standard output when `path` is "", never mixed with another report.
void write_report(const std::string& path, const std::string& text);

// Writes reports as write_report does: at once, or in a thread of its own,
// in the order given, so that a file system that is slow for a moment
// holds up no modem (a bank's threads). All are written when it is
// destroyed.
class report_writer {
public:
    explicit report_writer(bool own_thread);
    ~report_writer();
    report_writer(const report_writer&) = delete;
    report_writer& operator=(const report_writer&) = delete;
    void write(std::string path, std::string text);

private:
    struct queue;
    std::unique_ptr<queue> q_;
};

}  // namespace sim

#endif
