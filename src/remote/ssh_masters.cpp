// Ssh_Masters: starting, finding, renewing and removing the per-host master connections.
#include "remote/ssh_masters.h"

#include <fmt/format.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <system_error>


namespace {

// A socket path must fit sockaddr_un (108 bytes): a short directory name and a number.
std::string socket_parent() {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    // At most 59 characters pass here; "/qk-vorn-XXXXXX" adds 15 and "/0" two more, so the first
    // socket path has at most 76 of the 108 bytes.
    if (runtime != nullptr && *runtime == '/' && std::string(runtime).size() < 60) return runtime;
    return "/tmp";
}

}  // namespace

Ssh_Masters::~Ssh_Masters() {
    shutdown();
}

void Ssh_Masters::set_enabled(bool enabled) {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
}

bool Ssh_Masters::enabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}

std::size_t Ssh_Masters::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

std::string Ssh_Masters::directory() const {
    std::lock_guard lock(mutex_);
    return directory_;
}

std::string Ssh_Masters::ensure_directory() {
    if (!directory_.empty()) return directory_;
    std::string pattern = socket_parent() + "/qk-vorn-XXXXXX";
    // The X's are replaced in pattern itself, so the real name is read from there; after a failure
    // directory_ stays empty and the next call tries again.
    if (::mkdtemp(pattern.data()) == nullptr) return {};  // mkdtemp makes it 0700
    directory_ = pattern;
    return directory_;
}

std::optional<std::string> Ssh_Masters::control_path(const std::string &host, const std::string &user,
                                                     const std::string &password, int port,
                                                     const SshSession::Options &client) {
    std::shared_ptr<Entry> entry;
    std::string directory;
    {
        std::lock_guard lock(mutex_);
        if (!enabled_) return std::nullopt;
        directory = ensure_directory();
        if (directory.empty()) return std::nullopt;
        auto &slot = entries_[fmt::format("{}@{}:{}", user, host, port)];
        if (!slot) slot = std::make_shared<Entry>();
        // Sharing ownership keeps the entry alive after mutex_ is released, even if renew()
        // empties the map meanwhile.
        entry = slot;
    }
    // Held through the login below: a second caller for the same account waits and then finds the
    // master, while other accounts go on.
    std::lock_guard entry_lock(entry->mutex);
    std::error_code no_socket;
    if (entry->master && entry->master->connected() && std::filesystem::exists(entry->path, no_socket))
        return entry->path;
    entry->master.reset();  // gone (the host rebooted, its sshd ended, the socket went): start anew

    std::string path;
    {
        std::lock_guard lock(mutex_);
        // The number is used up even when the login fails, so no later master gets the same path.
        path = fmt::format("{}/{}", directory, started_++);
    }
    SshSession::Options options = client;
    options.shared_connection = nullptr;
    options.connection = SshSession::Options::Connection::Master;
    options.control_path = path;
    auto master = std::make_unique<SshSession>(options);
    master->login(host, user, password, port, false);
    {
        std::lock_guard lock(mutex_);
        pids_.push_back(master->client_pid());
    }
    // Stored only after login() returned; when it throws, the entry stays without a master and the
    // next caller starts one.
    entry->master = std::move(master);
    entry->path = path;
    return path;
}

void Ssh_Masters::renew() {
    std::map<std::string, std::shared_ptr<Entry>> entries;
    {
        std::lock_guard lock(mutex_);
        // Taken out under mutex_ but closed after its release: control_path() locks mutex_ while
        // holding an entry's mutex, so the opposite order here could deadlock.
        entries.swap(entries_);
        pids_.clear();
    }
    // Closing a master's terminal hangs it up; it removes its socket as it ends.
    for (auto &[key, entry] : entries) {
        std::lock_guard entry_lock(entry->mutex);
        entry->master.reset();
        std::error_code ignored;
        std::filesystem::remove(entry->path, ignored);
    }
}

void Ssh_Masters::remove_directory() {
    if (directory_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
    directory_.clear();
}

void Ssh_Masters::shutdown() {
    // Must come before the lock: renew() takes mutex_ itself, and a std::mutex cannot be locked
    // twice by one thread.
    renew();
    std::lock_guard lock(mutex_);
    remove_directory();
}

void Ssh_Masters::abandon() {
    // When another holder has mutex_, this returns with nothing signalled or removed rather than
    // wait.
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    for (const pid_t pid : pids_)
        if (pid > 0) ::kill(-pid, SIGTERM);  // each master leads its own process group
    remove_directory();
}

Ssh_Masters &ssh_masters() {
    static Ssh_Masters masters;
    return masters;
}
