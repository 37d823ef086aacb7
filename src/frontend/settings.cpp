#include "frontend/settings.h"

// Static initial data: no code assigns the defaults.
settings_record settings = default_settings;
