// The run's own work directory W and attachment directory A: another
// process of the same user may put a link or a file into them, or swap W
// itself for a link to elsewhere, while the run waits for the server.  The
// run looks at them without following links and goes on only while they
// are what it made.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "cmsbase/CMSioObjApp.h"
#include "mainparcelrun/KvAppBatEmlAttachDownload.h"
#include "voruviriv/CMSioObjMail.h"

int KvAppBatEmlAttachDownload::TakeWorkDir(const std::string& work) {
    struct stat st;
    int fd = ::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        int e = errno;
        if (fd >= 0) ::close(fd);
        app_trace("[%s][%d] ret=[%d] errno=[%d] not a directory [%s]", __FILE__, __LINE__,
                  PRUN_ERR_WORKDIR, e, work.c_str());
        return PRUN_ERR_WORKDIR;
    }
    m_workDir.Reset(fd);
    m_attachDir.Reset(-1);
    m_work = work;
    m_workDev = st.st_dev;
    m_workIno = st.st_ino;
    m_savedFiles.clear();
    return 0;
}

int KvAppBatEmlAttachDownload::AttachDirFd() {
    if (m_attachDir.Get() >= 0) return m_attachDir.Get();
    if (m_workDir.Get() < 0) {
        errno = EBADF;
        return -1;
    }
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(m_workDir.Get(), "attach", kFlags);
    if (fd < 0 && errno == ENOENT &&
        (::mkdirat(m_workDir.Get(), "attach", 0777) == 0 || errno == EEXIST))
        fd = ::openat(m_workDir.Get(), "attach", kFlags);
    // A link or a file at A's name: no directory of the run.
    if (fd < 0 && errno == ELOOP) errno = ENOTDIR;
    m_attachDir.Reset(fd);
    return fd;
}

bool KvAppBatEmlAttachDownload::WorkDirIsOurs() const {
    if (m_work.empty()) return true;
    struct stat st;
    return ::lstat(m_work.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == m_workDev &&
           st.st_ino == m_workIno;
}

int KvAppBatEmlAttachDownload::WorkDirReplaced() {
    m_detail.Assign("The work directory was replaced while the run used it");
    app_trace("[%s][%d] ret=[%d] dir=[%s]", __FILE__, __LINE__, EMLERR_FILE, m_work.c_str());
    return EMLERR_FILE;
}

void KvAppBatEmlAttachDownload::AddSavedFile(dev_t dev, ino_t ino) {
    m_savedFiles.push_back({dev, ino});
}

int KvAppBatEmlAttachDownload::CheckAttachDir(const std::string& dir) {
    if (!WorkDirIsOurs()) return WorkDirReplaced();
    std::sort(m_savedFiles.begin(), m_savedFiles.end());
    m_savedFiles.erase(std::unique(m_savedFiles.begin(), m_savedFiles.end()), m_savedFiles.end());
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT && m_savedFiles.empty()) return 0;
        int e = errno;
        m_detail.Assign(e == ELOOP || e == ENOTDIR ? "The attachment directory was replaced"
                                                   : std::strerror(e));
        app_trace("[%s][%d] ret=[%d] errno=[%d] dir=[%s]", __FILE__, __LINE__, EMLERR_FILE, e,
                  dir.c_str());
        return EMLERR_FILE;
    }
    DIR* d = ::fdopendir(fd);
    if (!d) {
        int e = errno;
        ::close(fd);
        m_detail.Assign(std::strerror(e));
        return EMLERR_FILE;
    }
    size_t ours = 0;
    std::string foreign;
    errno = 0;
    // A's own device: every file the run saved was made on it.
    struct stat dirSt;
    const bool haveDev = ::fstat(fd, &dirSt) == 0;
    auto saved = [&](dev_t dev, ino_t ino) {
        return std::binary_search(m_savedFiles.begin(), m_savedFiles.end(),
                                  std::make_pair(dev, ino));
    };
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        // The listing names a regular file and its inode: one the run saved
        // needs no look of its own.  Anything else is looked at itself.
        if (haveDev && e->d_type == DT_REG && saved(dirSt.st_dev, e->d_ino)) {
            ++ours;
            continue;
        }
        struct stat st;
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            saved(st.st_dev, st.st_ino)) {
            ++ours;
            continue;
        }
        foreign = e->d_name;
        break;
    }
    ::closedir(d);
    if (!foreign.empty() || ours != m_savedFiles.size()) {
        m_detail.Assign("The attachment directory was changed while the run used it");
        app_trace("[%s][%d] ret=[%d] dir=[%s] entry=[%s] saved=[%zu] found=[%zu]", __FILE__,
                  __LINE__, EMLERR_FILE, dir.c_str(), foreign.c_str(), m_savedFiles.size(), ours);
        return EMLERR_FILE;
    }
    return 0;
}
