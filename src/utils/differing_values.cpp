// The run's differing values.
#include "utils/differing_values.h"

Differing_Values_Table all_differing_values;
