// The run's differing values.
#include "report/differing_values.h"

Differing_Values_Table all_differing_values;
