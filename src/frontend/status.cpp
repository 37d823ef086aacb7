/*
 * Starts the status at go-on, so a run without arguments proceeds.
 */
#include "frontend/status.h"

int16_t status = status_go_on;
