// The verdict of one ping reply ("ping ... ; echo $?"): the exit status on the last line is 0
// and the output reports "0% packet loss".
#pragma once

#include <string_view>

bool ping_reply_passed(std::string_view reply);
