// Numbers of flx-many's own options, read whole: digits only (and one
// decimal point where a fraction is allowed), within [low, high].
#ifndef FLX_MANY_OPTION_NUMBER_H
#define FLX_MANY_OPTION_NUMBER_H

#include <string>

namespace many {

bool whole_number(const std::string& text, long long low, long long high, long long& out);
bool decimal_number(const std::string& text, double low, double high, double& out);

}  // namespace many

#endif
