#include "LogFileSystem.h"

#include "serial/posix/PosixDevice.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lintrel::terminal {

namespace {

std::string Describe(int error) {
    return std::strerror(error);
}

class PosixAppendFile final : public AppendFile {
public:
    explicit PosixAppendFile(int fd) : fd_(fd) {}
    ~PosixAppendFile() override { ::close(fd_); }

    bool Write(const char* bytes, std::size_t length, std::string& error) override {
        while (length > 0) {
            const ssize_t n = ::write(fd_, bytes, length);
            if (n < 0) {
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

private:
    const int fd_;
};

} // namespace

std::unique_ptr<AppendFile> OpenAppendFile(const std::filesystem::path& path, OpenMode mode,
                                           std::string& error, bool& exists) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == OpenMode::CreateNew ? O_EXCL : O_APPEND);
    const int fd = ::open(path.c_str(), flags, 0666);
    exists = fd < 0 && errno == EEXIST;
    if (fd < 0) {
        error = Describe(errno);
        return nullptr;
    }
    return std::make_unique<PosixAppendFile>(fd);
}

std::string AccessHint(const std::string& portName) {
    const std::string path = serial::posix::DevicePath(portName);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || ::access(path.c_str(), R_OK | W_OK) == 0) {
        return ""; // missing, or the right is there: something else stopped it
    }
    std::string group;
    if (const struct group* g = ::getgrgid(st.st_gid)) {
        group = g->gr_name;
    }
    return PermissionHint(path, group);
}

} // namespace lintrel::terminal
