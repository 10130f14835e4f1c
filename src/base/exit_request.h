// A request to end the program with a given status. Raised where a fatal condition is met (after
// its message has been logged) and turned into the exit status once, in main; the executor lets
// the other hosts' tasks finish before passing one on.
#pragma once

#include <exception>

class Exit_Request : public std::exception {
  public:
    explicit Exit_Request(int status) : status_(status) {}
    int status() const noexcept { return status_; }
    const char *what() const noexcept override { return "exit requested"; }

  private:
    int status_;
};
