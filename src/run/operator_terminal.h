// The operator's terminal as the account questions use it.
#pragma once

#include "settings/credentials.h"

Terminal_Io operator_terminal();
