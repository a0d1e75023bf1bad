// The uuencoded blocks of one text, each decoded into a file of its own
// while the text streams past, so that a text of many blocks is fetched
// once, not once more for every block saved.  Each file is made new
// (whatever stands at its name, a link too, is removed, never followed)
// and written in pieces: memory stays within one piece.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <string>

// The file of one complete block.
struct WMLImapUuFile {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    long long written = 0;  // decoded bytes in the file
    int badLine = 0;        // first data line that would not decode, 0 for none
    // A whole part read ahead into the file: its string's length as the
    // server announced it (and sent it), and how it was decoded.
    unsigned long declared = 0;
    int mode = 0;
    // -1, or a directory the caller holds open: path is then a name in it,
    // the part's final name, and the file was made there new (never over
    // anything at the name) and stays there when the part is saved.
    int dirFd = -1;
};

class WMLImapUuFiles {
public:
    // The files go into dir, named "uublock" + a number + ".part"; *seq
    // gives the numbers (counted on, so that names stay apart across
    // texts).
    WMLImapUuFiles(const std::string& dir, int* seq);
    // Removes every file not handed out by Take.
    ~WMLImapUuFiles();
    WMLImapUuFiles(const WMLImapUuFiles&) = delete;
    WMLImapUuFiles& operator=(const WMLImapUuFiles&) = delete;

    // A begin line: the block under way starts.
    void Begin();
    // Decoded bytes of the block under way.
    void Out(const char* data, size_t n);
    // The end line of the block under way, which is block number index;
    // badLine as the scan gives it.
    void End(int index, int badLine);
    // The end of the text: a block begun and never ended is no block, and
    // its file goes.
    void Finish();
    // The complete blocks by number, their files the caller's from now on.
    // A block whose file could not be made or written is not among them
    // (it is fetched when it is saved, which reports the failure).
    std::map<int, WMLImapUuFile> Take();

    // Makes file.path new (as plat_create_fresh does; in file.dirFd, only
    // where nothing stands at the name) and records its device and inode in
    // file: the descriptor, or -1 with nothing left at the name.
    static int Create(WMLImapUuFile& file);
    // Removes the file of a block, only when it is still that file (a link
    // or another file put at its name stays).
    static void Remove(const WMLImapUuFile& file);

private:
    void Drain();
    void Abandon();

    std::string m_dir;
    int* m_seq;
    int m_fd = -1;
    bool m_failed = false;  // the block under way has no usable file
    WMLImapUuFile m_current;
    std::string m_buffer;
    std::map<int, WMLImapUuFile> m_done;
};
