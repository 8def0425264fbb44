#include "platform/linux/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace talvo {

Expected<Done> replaceFileAtomically(const std::filesystem::path& path, const std::string& contents,
                                     mode_t mode, mode_t folderMode) {
    // A bare file name has no folder to make. A folder that cannot be made is reported with its
    // own error (a full disk, say), not the "no such file" the open below would give.
    const std::filesystem::path folder = path.parent_path();
    std::error_code folderError;
    if (!folder.empty() && std::filesystem::create_directories(folder, folderError)) {
        ::chmod(folder.c_str(), folderMode);
    } else if (folderError) {
        return fail("AtomicFile", folderError.value(),
                    "cannot create " + folder.string() + ": " + folderError.message());
    }
    const std::filesystem::path temporary = path.string() + ".new";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        return fail("AtomicFile", errno,
                    "cannot create " + temporary.string() + ": " + std::strerror(errno));
    }
    std::size_t written = 0;
    while (written < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
        if (n <= 0) {
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    const bool flushed = written == contents.size() && ::fsync(fd) == 0;
    int error = errno;
    ::close(fd);
    if (flushed) {
        if (::rename(temporary.c_str(), path.c_str()) == 0) {
            return Done{};
        }
        error = errno;
    }
    ::unlink(temporary.c_str());
    return fail("AtomicFile", error, "cannot write " + path.string());
}

}  // namespace talvo
