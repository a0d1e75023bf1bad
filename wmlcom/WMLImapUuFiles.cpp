// Uuencoded blocks decoded into files of their own as the text streams.
#include "wmlcom/WMLImapUuFiles.h"

#include "platform/plat_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Decoded bytes gathered before a write.
constexpr size_t kOutBuffer = 64 * 1024;

}  // namespace

WMLImapUuFiles::WMLImapUuFiles(const std::string& dir, int* seq) : m_dir(dir), m_seq(seq) {}

WMLImapUuFiles::~WMLImapUuFiles()
{
    Abandon();
    for (const auto& done : m_done) Remove(done.second);
}

void WMLImapUuFiles::Begin()
{
    Abandon();
    m_failed = false;
    m_current.path = m_dir + "/uublock" + std::to_string(++*m_seq) + ".part";
    m_fd = Create(m_current);
    if (m_fd < 0) {
        m_current = WMLImapUuFile();
        m_failed = true;
        return;
    }
    m_buffer.reserve(kOutBuffer);
}

void WMLImapUuFiles::Out(const char* data, size_t n)
{
    if (m_fd < 0 || m_failed) return;
    m_buffer.append(data, n);
    if (m_buffer.size() >= kOutBuffer) Drain();
}

void WMLImapUuFiles::Drain()
{
    if (!m_failed && plat_write_all(m_fd, m_buffer.data(), m_buffer.size(), &m_current.written) != 0)
        m_failed = true;
    m_buffer.clear();
}

void WMLImapUuFiles::End(int index, int badLine)
{
    if (m_fd < 0 || m_failed) {
        Abandon();
        return;
    }
    Drain();
    int fd = m_fd;
    m_fd = -1;
    if (close(fd) != 0) m_failed = true;
    if (m_failed) {
        Remove(m_current);
    } else {
        m_current.badLine = badLine;
        m_done[index] = m_current;
    }
    m_current = WMLImapUuFile();
    m_buffer.clear();
}

void WMLImapUuFiles::Finish() { Abandon(); }

std::map<int, WMLImapUuFile> WMLImapUuFiles::Take()
{
    std::map<int, WMLImapUuFile> out;
    out.swap(m_done);
    return out;
}

int WMLImapUuFiles::Create(WMLImapUuFile& file)
{
    const char* path = file.path.c_str();
    const bool placed = file.dirFd >= 0;
    int fd = placed ? openat(file.dirFd, path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             0666)
                    : plat_create_fresh(path, 0666);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) != 0) {
        close(fd);
        if (placed) unlinkat(file.dirFd, path, 0);
        else unlink(path);
        return -1;
    }
    if (fd >= 0) {
        file.dev = st.st_dev;
        file.ino = st.st_ino;
    }
    return fd;
}

void WMLImapUuFiles::Remove(const WMLImapUuFile& file)
{
    struct stat st;
    const int dir = file.dirFd >= 0 ? file.dirFd : AT_FDCWD;
    if (file.path.empty() || fstatat(dir, file.path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_dev != file.dev || st.st_ino != file.ino)
        return;
    unlinkat(dir, file.path.c_str(), 0);
}

void WMLImapUuFiles::Abandon()
{
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
        Remove(m_current);
    }
    m_current = WMLImapUuFile();
    m_buffer.clear();
}
