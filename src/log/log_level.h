// The logger's levels, on their own so that pure readers can grade what they find without
// depending on the logger.
#pragma once

enum Level : int { DEBUG = 1, INFO = 2, WARNING = 3, ERROR = 4, CRITICAL = 5 };
