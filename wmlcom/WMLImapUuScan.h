// The uuencoded blocks of a text, found line by line while the text goes
// past in pieces of any size: only the line under way is held, so a text of
// any length is scanned in bounded memory.  One rule for every reader of
// uuencoded blocks (the attachment list, a block saved to a file or
// decoded into memory).
//
// A block starts with a line "begin NNN name" (three digits, a non-empty
// name ending at the first CR) and ends with the next line that starts
// with "end"; a begin line without such an end line starts no block, and
// nothing after it counts.  The lines between are decoded one by one; an
// empty line (a zero-length line whose "`" a server stripped as a trailing
// blank) ends the file.  The text ends at a NUL.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

class WMLImapUuScan {
public:
    // `wanted` for every block.
    static constexpr int kEveryBlock = -1;

    // Decoded bytes of the block numbered `wanted` (from 1; 0 for none) go
    // to out as they are decoded; every complete block is reported to
    // found with its number and name.  With kEveryBlock the bytes of each
    // block go to out, begin is told the number a block will have when its
    // begin line is met (a block without an end line never gets it), and
    // BadLine() is the first bad line of the block under way, or of the
    // one just reported to found.
    WMLImapUuScan(int wanted, std::function<void(const char*, size_t)> out,
                  std::function<void(int, const std::string&)> found,
                  std::function<void(int)> begin = nullptr);

    void Feed(const char* data, size_t n);
    // The end of the text: a last line without a line feed counts too.
    void Finish();
    // After Finish: 0 when the wanted block was complete and decoded (or
    // none, or every block, was wanted), -304 when there is no such block, -328 when one of
    // its lines would not decode (the line number in BadLine()).
    int Result() const;
    int BadLine() const { return m_badLine; }
    int Blocks() const { return m_blocks; }

private:
    void Line();
    void TakeLine(std::string& line);

    // Longest part of a line kept: a uuencoded line is read no further than
    // its length character says (301 characters at most), and a name
    // longer than this is no file name.
    static constexpr size_t kLineKeep = 8 * 1024;

    int m_wanted;
    std::function<void(const char*, size_t)> m_out;
    std::function<void(int, const std::string&)> m_found;
    std::function<void(int)> m_begin;
    std::string m_line;
    bool m_ended = false;     // a NUL was met, or no further block counts
    bool m_inBlock = false;
    int m_blocks = 0;         // complete blocks so far
    std::string m_name;       // of the block under way
    int m_lineNo = 0;         // data line of the block under way
    bool m_fileEnded = false; // the block's empty line was met
    int m_badLine = 0;        // first line of the wanted block (or, for
                              // every block, of the one under way) that failed
    bool m_wantedDone = false;
};
