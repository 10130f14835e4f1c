// P2P_Result_File: one lock and one batch record per summary file.
#include "testcase/p2p_result_file.h"

#include <map>
#include <mutex>

#include "base/file_io.h"

namespace {

// Lets several instances write one summary file without erasing each other's lines. The
// constructor counts an instance into the batch of its path, start and add use the started flag to
// choose between replacing and appending, and the destructor drops the entry with its last member.
// One mutex guards both table and writes.
struct Batch {
    int members = 0;
    bool started = false;  // emptied or written since the batch began
};

std::mutex &files_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, Batch> &batches() {
    static std::map<std::string, Batch> table;
    return table;
}

}  // namespace

P2P_Result_File::P2P_Result_File(std::string path) : path_(std::move(path)) {
    std::lock_guard lock(files_mutex());
    ++batches()[path_].members;
}

P2P_Result_File::~P2P_Result_File() {
    std::lock_guard lock(files_mutex());
    auto it = batches().find(path_);
    if (it != batches().end() && --it->second.members == 0) batches().erase(it);
}

bool P2P_Result_File::start() {
    std::lock_guard lock(files_mutex());
    Batch &batch = batches()[path_];
    if (batch.started) return true;
    batch.started = true;
    return write_file(path_, "");
}

bool P2P_Result_File::add(std::string_view text) {
    std::lock_guard lock(files_mutex());
    Batch &batch = batches()[path_];
    if (batch.started) return append_file(path_, text);
    // Set before the write, so later texts are appended even if this write fails.
    batch.started = true;
    return write_file(path_, text);
}
