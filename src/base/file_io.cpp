// Open-write-close file helpers.
#include "base/file_io.h"

#include <fstream>
#include <sstream>

bool append_file(const std::string &path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out) return false;
    // Binary mode keeps CR LF as given on every platform.
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out);
}

bool write_file(const std::string &path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out);
}

std::optional<std::string> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buf;
    buf << in.rdbuf();
    // Only the input stream is tested. Copying an empty file sets the fail bit on buf, not on in,
    // so an empty file gives an empty string rather than nothing.
    if (in.bad()) return std::nullopt;
    return buf.str();
}

void touch_private(const std::string &path) {
    // Opening in append mode is enough to create the file. A failure is not reported.
    std::ofstream out(path, std::ios::binary | std::ios::app);
}
