// A test's summary file that several instances of the test may write while their runs overlap
// (the automatic diagnosis runs one instance per host group). The instances whose runs overlap
// form a batch: the file is started anew once per batch, and every instance's lines are added
// under one lock, so no instance loses another's verdict. A lone instance sees the plain
// behaviour: its lines replace what an earlier run left.
#pragma once

#include <string>
#include <string_view>

class P2P_Result_File {
  public:
    // Joins the batch of instances writing `path`.
    explicit P2P_Result_File(std::string path);
    // Leaves the batch; the next instance to join starts a new one.
    ~P2P_Result_File();
    P2P_Result_File(const P2P_Result_File &) = delete;
    P2P_Result_File &operator=(const P2P_Result_File &) = delete;

    // Empties the file unless the batch has already started it.
    bool start();
    // Adds the text; the first text of a batch not yet started replaces the file's content.
    bool add(std::string_view text);

    const std::string &path() const { return path_; }

  private:
    std::string path_;
};
