// Readings of what the RDMA write tool leaves: replies of a checked command, the average
// bandwidth in a pair's output file, and the tail of its error file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The reply with every match of `timeout.*` removed (from "timeout" to the end of its line), so a
// time-limited command's echo does not stand in its output.
std::string without_timeout_words(std::string_view reply);

// The reply of "echo $?" without a shell job notice ("[1]+ Done ...") and everything after it: a
// background server that ended can report itself in the shell that asks for the status.
std::string without_job_notice(std::string_view status_reply);

// The whole number on the last line of a status text, or nothing.
std::optional<long long> status_of(std::string_view status_text);

// The average bandwidth (MB/s) of the run ended by `end_marker` ("{label} Done"): of the lines
// that hold the marker and the up to five lines before each, those beginning with a blank and a
// digit are result lines; the first one in the file whose peak (third field) is not zero gives
// its fourth field, else the first one. Nothing when no result line remains. A result line whose fourth field is missing or not a number throws
// std::runtime_error.
std::optional<double> average_bandwidth(std::string_view output, std::string_view end_marker);

// The last five lines of an error file as they stand (line ends kept), each after eight blanks.
std::string error_tail(std::string_view error_text);
