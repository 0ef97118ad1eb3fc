// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/system/LogFileSystem.h"

#include "serial/posix/PosixDevice.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lintrel::terminal {

namespace {

// Opens log files through POSIX descriptors and explains refused access to a port. OpenAppendFile
// turns a path into a PosixAppendFile, which owns the descriptor until its destructor closes it;
// writing, syncing and the check for a lost file all work on that descriptor. AccessHint finds the
// group of the device and leaves the wording to PermissionHint.
std::string Describe(int error) {
    return std::strerror(error);
}

class PosixAppendFile final : public AppendFile {
public:
    PosixAppendFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    ~PosixAppendFile() override { ::close(fd_); }

    bool Write(const char* bytes, std::size_t length, std::string& error) override {
        // write may take fewer bytes than asked, so pointer and length move on by n: if 60 of 100
        // bytes go, the next turn sends the other 40.
        while (length > 0) {
            const ssize_t n = ::write(fd_, bytes, length);
            if (n < 0) {
                // A signal came before any byte was written, so the same bytes are tried again.
                if (errno == EINTR) {
                    continue;
                }
                error = Describe(errno);
                return false;
            }
            bytes += n;
            length -= static_cast<std::size_t>(n);
        }
        return true;
    }

    bool Sync(std::string& error) override {
        if (::fdatasync(fd_) != 0 && errno != EINVAL) { // EINVAL: a file that cannot be synced (a pipe)
            error = Describe(errno);
            return false;
        }
        return true;
    }

    bool StillThere(std::string& error) override {
        struct stat open {
        }, named{};
        if (::fstat(fd_, &open) != 0) {
            return true; // nothing to tell: the writes will say it if it matters
        }
        if (!S_ISREG(open.st_mode)) {
            return true; // a device or a pipe has no place to lose
        }
        // With no link left the descriptor still takes writes, but no name leads to them. The stat
        // catches a path that no longer resolves, as after a rename.
        if (open.st_nlink == 0 || ::stat(path_.c_str(), &named) != 0) {
            error = "the file " + path_.string() + " is gone (deleted, or its folder)";
            return false;
        }
        // Device and inode together identify a file, so a different pair means the path now names
        // another one.
        if (named.st_dev != open.st_dev || named.st_ino != open.st_ino) {
            error = "the file " + path_.string() + " was replaced by another";
            return false;
        }
        return true;
    }

private:
    const int fd_;
    const std::filesystem::path path_;
};

} // namespace

std::unique_ptr<AppendFile> OpenAppendFile(const std::filesystem::path& path, OpenMode mode,
                                           std::string& error, bool& exists) {
    // O_EXCL makes the test for the name and the creation one step, so no other process can slip
    // in between.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == OpenMode::CreateNew ? O_EXCL : O_APPEND);
    const int fd = ::open(path.c_str(), flags, 0666);
    exists = fd < 0 && errno == EEXIST;
    if (fd < 0) {
        error = Describe(errno);
        return nullptr;
    }
    std::error_code failed;
    // Kept absolute so that a later change of the working directory does not mislead StillThere.
    std::filesystem::path absolute = std::filesystem::absolute(path, failed);
    return std::make_unique<PosixAppendFile>(fd, failed ? path : absolute);
}

std::string AccessHint(const std::string& portName) {
    const std::string path = serial::posix::DevicePath(portName);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || ::access(path.c_str(), R_OK | W_OK) == 0) {
        return ""; // missing, or the right is there: something else stopped it
    }
    std::string group;
    // A group ID without an entry leaves the name empty, and PermissionHint then gives no advice.
    if (const struct group* g = ::getgrgid(st.st_gid)) {
        group = g->gr_name;
    }
    return PermissionHint(path, group);
}

bool LocalCalendarTime(std::time_t t, std::tm& local) {
    return ::localtime_r(&t, &local) != nullptr;
}

std::string LineNotes() {
    return "Here a line of 6 to 8 data bits has no 1.5 stop bits: the port sends 2, which a device expecting "
           "1.5 takes.";
}

} // namespace lintrel::terminal
