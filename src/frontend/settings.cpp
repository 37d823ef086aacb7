#include "frontend/settings.h"

// COM2 at 57600 bps. Static initial data: no code assigns the defaults.
settings_record settings = {576, 0x2F8, 1, 0, 2, 3, 2};
