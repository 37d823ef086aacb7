// The variables of flx-many's environment that belong to one run of flx
// alone (its event stream, report, trace, modem state, its ports, whether
// it has a terminal): a child is given its own, never flx-many's.
#ifndef FLX_MANY_CHILD_ENVIRONMENT_H
#define FLX_MANY_CHILD_ENVIRONMENT_H

#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace many {

inline bool belongs_to_one_run(std::string_view name) {
    return name == "FLX_EVENTS" || name == "FLX_REPORT" || name == "FLX_TRACE" || name == "FLX_TRACE_SUMMARY" ||
           name == "FLX_MODEM_STATE" || name == "FLX_NO_TERMINAL" || name.substr(0, 7) == "FLX_COM";
}

// flx-many's environment, in its order, without what belongs to one run,
// and FLX_NO_TERMINAL=1 last: what every flx child starts from (the check
// of FLX's options takes it as it is; a line's run adds its own).
inline std::vector<std::string> one_run_free_environment() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view kv = *e;
        if (!belongs_to_one_run(kv.substr(0, kv.find('=')))) env.emplace_back(kv);
    }
    env.push_back("FLX_NO_TERMINAL=1");
    return env;
}

}  // namespace many

#endif
