/*
 * Turns an argument list into one string and back; blanks are not escaped, so the round trip need
 * not give the same list.
 */
#include "bios_dos/command_tail.h"

namespace host {

std::string command_tail(const std::vector<std::string>& args) {
    std::string tail;
    for (const std::string& a : args) tail += ' ' + a;
    return tail;
}

std::vector<std::string> split_command_tail(const std::string& tail) {
    std::vector<std::string> args;
    std::string current;
    bool in_argument = false;
    for (char c : tail) {
        if (c == '\r') break;
        if (c == ' ' || c == '\t') {
            // A run of blanks adds no empty argument: "  a  b" gives a and b.
            if (in_argument) args.push_back(current);
            current.clear();
            in_argument = false;
        } else {
            current += c;
            in_argument = true;
        }
    }
    if (in_argument) args.push_back(current);
    return args;
}

}  // namespace host
