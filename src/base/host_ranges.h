// Hosts as operators write them: IPv4 addresses, host names and bracket ranges in the form that
// cluster schedulers use ("gpu[001-064,070]", "rack[1-2]-gpu[01-04]").
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// More hosts than this from one list is a mistake of typing, not a cluster.
inline constexpr std::size_t MAX_EXPANDED_HOSTS = 100000;

// A word that does not follow the form; what() is the message to show:
// 主机写法"gpu[1-"第6个字符处有误：范围的界限不是数字
class Host_Pattern_Error : public std::invalid_argument {
  public:
    Host_Pattern_Error(std::string_view word, std::size_t byte_offset, const std::string &reason);
    // Where the fault starts: 1 for the word's first character (characters, not bytes).
    std::size_t position() const noexcept { return position_; }

  private:
    std::size_t position_;
};

// Every word expanded in order. A word without brackets stands for itself (an address, a name,
// anything: checking it is the caller's). In brackets: numbers and ranges separated by commas,
// "[1-3,7]"; a range's numbers are as wide as its first bound, so "[001-003]" gives 001 002 003
// and "[8-10]" gives 8 9 10. Several bracket groups in one word give every combination, the
// first group changing slowest. The count is taken before anything is expanded: more than
// `limit` hosts in all raises Host_Pattern_Error at the group that passes it.
std::vector<std::string> expand_host_words(const std::vector<std::string> &words,
                                           std::size_t limit = MAX_EXPANDED_HOSTS);
