// KvAppBatEmlAttachDownload: the application of parcelrun.  Given the
// message named in its condition file ("msgid" = folder "_" UID), it logs in
// to the user's IMAP mailbox with the stored mail password, saves every
// attachment of that message under the work directory W of the user's
// temporary directory T, and packs them into one zip file with the tool that
// the home's template batch file names.
//
//   W = T + "attcomp"                 removed at the start of every run
//   A = W + "/attach"                 one file per attachment (Shift-JIS names)
//   W + "/attach.part"                the part being fetched, renamed into A
//                                     once it is complete and named
//   Z = W + "/mailattachzip.zip"      the zip: what the tool wrote into
//                                     W + "/.zip-PID-XXXXXX/" (made new for
//                                     the run), moved here once it succeeded
//   home + "kvwmldwlcomp.bat"         template: its first line naming a
//                                     ".exe" is the tool's command line
//   home + "tools"                    put in front of PATH while the tool runs
//
// At the end of a successful run W holds only what the tool wrote; a failed
// run leaves no W.  Options, status, condition and cancel files and the
// error output come from KVRAppBatSearch and ZYRAppBatch.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmsutil/CMSString.h"
#include "zyrappbatch/KVRAppBatSearch.h"

class CMSioObjMail;

// Result codes of the attachment batch.
enum {
    PRUN_ERR_NO_MEMORY = -20002,    // out of memory (mail password, command reader)
    PRUN_ERR_ACCOUNT = -20011,      // no "-u", or no login id or mail password
    PRUN_ERR_MSGID = -20013,        // condition empty, "msgid" missing or malformed
    PRUN_ERR_WORKDIR = -10003,      // the work directory could not be created
    PRUN_ERR_CANCELLED = -10019,    // the cancel marker was removed
    PRUN_ERR_NO_PASSWORD = -10020,  // no stored mail password for the user
    PRUN_ERR_USERSET = -10021,      // the user settings table could not be read
    PRUN_ERR_ZIP = -22807,          // name/path too long, PATH, the tool failed or made no zip
    PRUN_ERR_TEMPLATE = -22810,     // template missing or with an over-long line
    PRUN_ERR_EMPTY_FILE = -22820,   // an attachment with bytes was saved empty
};

// Longest name or path (bytes) the batch forms; longer ones fail with -22807.
inline constexpr int PRUN_PATH_MAX = 1024;
// Width limit of a whole attachment path (ASCII 1, other characters 2).
inline constexpr int PRUN_WIDTH_MAX = 255;
// Default time limit of the compression tool, seconds.  The settings file
// "app" may set another with the key "ziptimeout".
inline constexpr unsigned PRUN_ZIP_TIMEOUT_SEC = 600;

// The folded names saved in one run, for the clash check: a run may save
// thousands of parts, so the names lie in one block, looked up through a
// table of their offsets (a few bytes a name, not a node of a tree each).
class PrunNameSet {
public:
    bool Contains(std::string_view name) const;
    void Insert(std::string_view name);
    void Clear();
    size_t Size() const { return m_count; }

private:
    // The slot of name in m_slots: where it is, or the empty one it goes to.
    size_t Find(std::string_view name) const;
    std::string_view At(uint32_t offset) const;

    std::string m_bytes;            // the names, each ended by a NUL
    std::vector<uint32_t> m_slots;  // offset + 1 of a name, 0 when empty
    size_t m_count = 0;
};

class KvAppBatEmlAttachDownload : public KVRAppBatSearch {
public:
    KvAppBatEmlAttachDownload();
    ~KvAppBatEmlAttachDownload() override;

    // The search layer's OpenDb, then the stored mail password of the user
    // (unscrambled, kept out of every trace and output), then W removed.
    // 0, the search layer's code, -20011, -10021, -10020, -20002.
    int OpenDb(int argc, char** argv) override;
    // The search layer's resources, then "wmleml".
    int LoadResources() override;
    // Downloads the attachments and zips them.  0 or a code.
    int Main() override;
    // Work files (A on success, W on failure, only in the run that holds
    // the status lock), then the search layer's End.
    int End(int result) override;
    // Error report named "errmailattachzipbat...".
    void OutputError(int code) override;
    // W: a termination signal removes it with the run's files.
    std::string TerminationWorkDir() override;
    // The attachment batch keeps no search results.
    int NewSearch() override { return 0; }
    void DeleteSearch() override {}

    // Runs the template's command for the attachment directory and the zip
    // path.  The tool writes into a directory of its own made new next to
    // the zip path; what it wrote there is moved over the zip path only once
    // it succeeded.  While it runs the cancel marker is looked at once a
    // second (gone: the tool's process group killed, -10019).  A failure
    // puts its cause into the detail message.  0, -22807, -22810, -10001,
    // -20002, -10019.
    virtual int MakeZip(CMSString& attachDir, CMSString& zipPath);
    // Shortens path in place so that its width plus the extension's and
    // extra stays within 255 columns, never cutting into its directory part
    // and never into a character; with dropExt the extension is left off
    // the result.  0 or -22807.
    virtual int FitFileName(CMSString& path, int extra, int dropExt);
    // Walks text by width (ASCII 1, other UTF-8 characters 2, stray bytes
    // 0).  *cut: the byte where width - start reaches limit (0 when the text
    // stays below it); *width: the width walked.  Returns the byte position
    // where the width equals start (0 when it never does).
    virtual int CountChars(const char* text, int limit, int* cut, int* width, int start);

protected:
    // The tool's time limit in milliseconds: "ziptimeout" of the settings
    // file (seconds) or PRUN_ZIP_TIMEOUT_SEC.
    unsigned ZipTimeLimitMs() const;

private:
    // The steps of Main (KvAppBatEmlAttachDownload_main.cpp), in the order
    // they run.  Each returns 0 or the run's code.
    // The folder and UID (*uid points into the condition) of "msgid": -20013.
    int ReadMessageId(const char** uid, CMSString* folder);
    // The user's login id and mail password: -20011.
    int ReadAccount(CMSString* login, CMSString* password);
    // W, A and Z of the user's temporary directory; A made, W taken as the
    // run's: -10003.
    int MakeWorkDir(CMSString* work, CMSString* attach, CMSString* zip);
    // Logs in to the folder and reads the message's attachment list.
    int OpenMessage(CMSioObjMail& mail, const char* folder, const char* uid, const CMSString& work,
                    const CMSString& login, const CMSString& password);
    // Fetches, names and moves into A each part of the list, then zips A.
    int SaveAttachments(CMSioObjMail& mail, const char* uid, const CMSString& work,
                        CMSString& attach, CMSString& zip);
    // The name in A (Shift-JIS) of a part named name: fitted, clashing with
    // no name saved before or file there, then recorded as saved.
    int NamePart(const std::string& name, const std::string& dir, std::string* disk);
    // Names the parts of the list in order up to index n (NamePart), each
    // once: a part read ahead is named before the ones before it are saved,
    // so that it goes straight to its name in A.  0, the code of the first
    // name that failed (kept; parts after it get none), or of the list.
    int NameUpTo(CMSioObjMail& mail, const std::string& dir, int n);
    // The name of part n (named now when it was not yet); 0 or a code.
    int TakeName(CMSioObjMail& mail, const std::string& dir, int n, std::string* disk);
    // Moves the part's fetched file (the name `fetched` in W) to the name
    // disk in A (diskPath, for the log).
    int MovePart(CMSioObjMail& mail, const char* fetched, const std::string& disk,
                 const std::string& diskPath, long long written);
    // After the last part (n parts): A checked, then zipped into Z.
    int ZipAttachments(CMSioObjMail& mail, int n, const std::string& dir, CMSString& attach,
                       CMSString& zip);

    // W and A are the run's own (KvAppBatEmlAttachDownload_work.cpp): W as
    // the run made it (a directory, not a link), and the files it moved
    // into A.  Nothing is moved in, zipped or reported as a success unless
    // W is still that directory, and A is zipped only while it holds those
    // files and nothing else.
    // Records W (path, not followed) as the run's and holds it open.  0 or
    // -10003.
    int TakeWorkDir(const std::string& work);
    // A as a directory reached from W as the run holds it (never through a
    // link), made when missing; -1 with errno when A is no directory.
    int AttachDirFd();
    // True when W is still the directory recorded (or none was recorded).
    bool WorkDirIsOurs() const;
    // The failure of a W that is no longer the run's (-20033, detail set).
    int WorkDirReplaced();
    // Records a file moved into A (by its device and inode).
    void AddSavedFile(dev_t dev, ino_t ino);
    // 0 when W is the run's and A holds nothing but the files this run
    // moved there (or does not exist, when it moved none); else -20033.
    int CheckAttachDir(const std::string& dir);

    // Disk names (as prun_fold_name folds them) saved so far in this run.
    PrunNameSet m_savedNames;
    // Names given and not yet taken, by index in the list; the next index
    // to name; the code of the name that failed.
    std::map<int, std::string> m_named;
    int m_nextToName = 0;
    int m_nameFailure = 0;
    // Parts saved at their names in A as they were read ahead, by index.
    std::vector<bool> m_savedAhead;
    // A directory the run holds open, closed with the run.
    class HeldDir {
    public:
        HeldDir() = default;
        HeldDir(const HeldDir&) = delete;
        HeldDir& operator=(const HeldDir&) = delete;
        ~HeldDir() { Reset(-1); }
        void Reset(int fd) {
            if (m_fd >= 0) ::close(m_fd);
            m_fd = fd;
        }
        int Get() const { return m_fd; }

    private:
        int m_fd = -1;
    };

    std::string m_work;
    // W and A as the run made them: parts are named and moved relative to
    // these, so a name swapped for a link meanwhile leads nowhere else.
    HeldDir m_workDir;
    HeldDir m_attachDir;
    dev_t m_workDev = 0;
    ino_t m_workIno = 0;
    // Files moved into A (a pair each, for thousands of parts), sorted when
    // A is checked.
    std::vector<std::pair<dev_t, ino_t>> m_savedFiles;
};

// Reads the template batch file and expands its first line that names an
// ".exe" (after leading blanks, TABs and at signs; "rem" comment lines
// skipped) with the ten arguments args[0..9].  *out: a new buffer (free()),
// or null when no line qualifies.  0, -10001, -22810, -20002.
int bat_read_command(const char* path, const char* const args[10], char** out);
// Copies line into *out (new buffer, free()) with every "%N" (N a digit)
// replaced by args[N], an inserted argument never expanded again; other '%'
// stay; a final LF and a CR before it are dropped.  0, -10001, -20002.
int bat_expand_args(char** out, const char* line, const char* const args[10]);

// Attachment names on disk.
// The name as it may appear in A: NFC, characters that file names cannot
// hold (control bytes included) replaced by '_', dots and blanks at its end
// dropped, '_' after a stem that names a Windows device (CON, PRN, AUX,
// NUL, COM1-9, LPT1-9, CONIN$, CONOUT$ in any case: "con.txt" becomes
// "con_.txt"); "" for a name that is empty afterwards.
std::string prun_safe_name(const char* utf8);
// The extension of the last component of a path ('.' included) as the
// names of A keep it: "" when none, or when what follows the last dot is
// too long to be one (it is then shortened as part of the stem).
std::string prun_name_ext(const std::string& path);
// A safe name whose stem is longer than any path could keep, cut at a
// character to the part the width limit can keep at most, its extension
// kept; a shorter name as it is.
std::string prun_cut_name(const std::string& name);
// Shift-JIS form of a UTF-8 name; a character without one becomes '_'.
std::string prun_sjis_name(const std::string& utf8);
// The key of a Shift-JIS name for clash checks: the name as Windows reads
// it (code page 932), each character simply case folded (Unicode, as NTFS
// compares names).
std::string prun_fold_name(const std::string& sjis);

// The cancel watch of a run's waits (a part's download, the tool's run):
// 1 when the cancel marker is gone, else 0.  Asked about once a second.
int prun_cancel_watch(void*);

// Entry of parcelrun: checks the command word and runs the application.
void RunBatch(int argc, char** argv);
