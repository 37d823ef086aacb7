// The variables of flx-many's environment that belong to one run of flx
// alone (its event stream, report, trace, modem state, its ports, whether
// it has a terminal): a child is given its own, never flx-many's.
#ifndef FLX_MANY_CHILD_ENVIRONMENT_H
#define FLX_MANY_CHILD_ENVIRONMENT_H

#include <string_view>

namespace many {

inline bool belongs_to_one_run(std::string_view name) {
    return name == "FLX_EVENTS" || name == "FLX_REPORT" || name == "FLX_TRACE" || name == "FLX_TRACE_SUMMARY" ||
           name == "FLX_MODEM_STATE" || name == "FLX_NO_TERMINAL" || name.substr(0, 7) == "FLX_COM";
}

}  // namespace many

#endif
