// Uuencoded blocks of a text part are found and saved while the text
// streams from the server in pieces: a begin line, a data line, a line end
// or the end line cut by a piece boundary changes nothing, every block is
// listed with its name and saved byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/dovecot.h"
#include "tests/support/mailfixtures.h"
#include "tests/support/testsupport.h"
#include "wmlcom/WMLImapSession.h"
#include "wmlcom/WMLImapUuScan.h"

namespace {

using kvtest::Dovecot;
const Dovecot::User kUser{"uustream", "pw-uustream"};

// The size of the pieces the text is read in.
constexpr size_t kPiece = 64 * 1024;

// The text as the server sends it: CR LF line ends.
std::string Wire(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The scanner's rules, the text fed whole and one byte at a time: the
// blocks it lists, its result for block 1 and what it decoded of it.
TEST(ImapUuScan, RulesHoldWhateverThePieces) {
    const std::string one = kvtest::uuencode_block("a.bin", "hello");
    const struct {
        const char* what;
        std::string text;
        std::string names;  // "|"-joined names of the complete blocks
        int result;         // of block 1
        std::string bytes;  // block 1 decoded
    } rows[] = {
        {"one block", "text\n" + one, "a.bin", 0, "hello"},
        {"CR LF lines, name ends at the CR", Wire("x\n" + one), "a.bin", 0, "hello"},
        // Lines are decoded as they come: the result says whether they count.
        {"no end line: no block", "begin 644 a.bin\n%:&5L;&\\\n", "", -304, "hello"},
        {"begin without mode", "begin a.bin\n" + one, "a.bin", 0, "hello"},
        {"a line starting with end ends it", "begin 644 e\n%:&5L;&\\\nendless\n", "e", 0, "hello"},
        {"empty line ends the file", "begin 644 f\n%:&5L;&\\\n\n%:&5L;&\\\nend\n", "f", 0, "hello"},
        {"a bad line fails the block", "begin 644 g\n%:&5L;&\\\n%\x01\x01\x01\x01\nend\n", "g",
         -328, "hello"},
        {"NUL ends the text", std::string("x\n\0", 3) + one, "", -304, ""},
        {"two blocks", one + "between\n" + kvtest::uuencode_block("b.txt", "yo"), "a.bin|b.txt", 0,
         "hello"},
    };
    for (const auto& row : rows) {
        for (size_t piece : {row.text.size() + 1, size_t(1)}) {
            SCOPED_TRACE(std::string(row.what) + (piece == 1 ? ", byte by byte" : ", whole"));
            std::string names, bytes;
            WMLImapUuScan scan(
                1, [&](const char* p, size_t n) { bytes.append(p, n); },
                [&](int, const std::string& name) { names += (names.empty() ? "" : "|") + name; });
            for (size_t at = 0; at < row.text.size(); at += piece)
                scan.Feed(row.text.data() + at, std::min(piece, row.text.size() - at));
            scan.Finish();
            EXPECT_EQ(row.names, names);
            EXPECT_EQ(row.result, scan.Result());
            EXPECT_EQ(row.bytes, bytes);

            // Every block at once: the same blocks, block 1 the same bytes
            // and the same verdict.
            std::vector<std::string> blocks;
            std::string every, current;
            int bad = 0;
            WMLImapUuScan all(
                WMLImapUuScan::kEveryBlock, [&](const char* p, size_t n) { current.append(p, n); },
                [&](int index, const std::string& name) {
                    every += (every.empty() ? "" : "|") + name;
                    EXPECT_EQ(static_cast<int>(blocks.size()) + 1, index);
                    blocks.push_back(current);
                    if (index == 1) bad = all.BadLine();
                },
                [&](int) { current.clear(); });
            for (size_t at = 0; at < row.text.size(); at += piece)
                all.Feed(row.text.data() + at, std::min(piece, row.text.size() - at));
            all.Finish();
            EXPECT_EQ(row.names, every);
            if (!blocks.empty()) {
                EXPECT_EQ(row.bytes, blocks[0]);
                EXPECT_EQ(row.result == -328, bad != 0);
            }
        }
    }
}

TEST(ImapUuStream, BlocksCutByPieceBoundariesAreListedAndSavedWhole) {
    Dovecot server;
    ASSERT_TRUE(server.Start({kUser})) << server.why();
    const std::string one = kvtest::pattern_bytes(30000, 3);
    const std::string two = kvtest::pattern_bytes(70000, 4);
    const std::string blockOne = kvtest::uuencode_block("one.bin", one);
    const std::string wireOne = Wire(blockOne);
    // Where, in the first block as sent, a piece boundary falls.
    const struct {
        const char* what;
        size_t at;
    } rows[] = {
        {"inside \"begin\"", 2},
        {"inside the name", 12},
        {"between CR and LF of the begin line", wireOne.find('\r') + 1},
        {"before the first data line", wireOne.find('\n') + 1},
        {"inside a data line", wireOne.find('\n') + 30},
        {"inside \"end\"", wireOne.rfind("end") + 2},
        {"before the end line's LF", wireOne.size() - 1},
    };
    // Without a directory for the blocks each is fetched when it is saved;
    // with one, the listing writes each into a file there and the save
    // takes that file.
    for (size_t k = 0; k < 2 * std::size(rows); ++k) {
        const auto& row = rows[k % std::size(rows)];
        const bool blockFiles = k >= std::size(rows);
        SCOPED_TRACE(std::string(row.what) + (blockFiles ? ", block files" : ""));
        // A filler line puts the block's offset `at` on the boundary; the
        // second block is long enough to cross the next one.
        size_t fill = kPiece - row.at - 2;  // the filler line and its CR LF
        std::string text = std::string(fill, 'f') + "\n" + blockOne + "between\n" +
                           kvtest::uuencode_block("two.txt", two) + "bye\n";
        ASSERT_EQ(kPiece, Wire(text).find(wireOne) + row.at);
        long uid = server.Append(kUser, "INBOX",
                                 "From: a@example.com\nSubject: uu\nMIME-Version: 1.0\n"
                                 "Content-Type: text/plain; charset=us-ascii\n\n" +
                                     text);
        ASSERT_GT(uid, 0);
        WMLImapSession s;
        ASSERT_EQ(0, s.imap_init("127.0.0.1", std::to_string(server.port()).c_str(),
                                 kUser.name.c_str(), kUser.password.c_str(), 0, 30, "INBOX"))
            << s.error_message().CStr();
        std::string u = std::to_string(uid);
        kvtest::TempDir blockDir;
        if (blockFiles) s.imap_set_uu_dir(blockDir.path().c_str());
        ASSERT_EQ(0, s.imap_get_mattachlist(u.c_str(), false)) << s.error_message().CStr();
        ASSERT_EQ(2, s.attach_list()->Count());
        const std::string names[] = {"one.bin", "two.txt"};
        const std::string* bytes[] = {&one, &two};
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(names[i]);
            IMAP_ATTINFO* a = s.attach_list()->AttachAt(i);
            ASSERT_NE(nullptr, a);
            EXPECT_EQ(names[i], a->filename);
            EXPECT_EQ(i + 1, a->uuindex);
            EXPECT_STREQ("uuencode", a->encoding);
            kvtest::TempDir tmp;
            std::string path = tmp.file("uu.bin");
            long long written = -1;
            ASSERT_EQ(
                0, s.imap_save_mattach(u.c_str(), "1", path.c_str(), "uuencode", i + 1, &written))
                << s.error_message().CStr();
            EXPECT_TRUE(*bytes[i] == kvtest::read_file(path));
            EXPECT_EQ(static_cast<long long>(bytes[i]->size()), written);
            IMAP_MBODY whole{};
            ASSERT_EQ(0, s.imap_download_mattach(u.c_str(), "1", &whole, "uuencode", i + 1));
            EXPECT_TRUE(*bytes[i] == std::string(whole.text, static_cast<size_t>(whole.length)));
            free(whole.text);
        }
        kvtest::TempDir tmp;
        EXPECT_EQ(-304, s.imap_save_mattach(u.c_str(), "1", tmp.file("x").c_str(), "uuencode", 3,
                                            nullptr));
        // Every block file was taken.
        EXPECT_TRUE(std::filesystem::is_empty(blockDir.path()));
    }

    // A block with a line that will not decode fails when it is saved from
    // its file, as when it is fetched; the blocks around it are saved.
    const std::string text = kvtest::uuencode_block("a.bin", one) +
                             "begin 644 bad.bin\n%:&5L;&\\\n%\x01\x01\x01\x01\nend\n" +
                             kvtest::uuencode_block("c.bin", two);
    long uid = server.Append(kUser, "INBOX",
                             "From: a@example.com\nSubject: uu\nMIME-Version: 1.0\n"
                             "Content-Type: text/plain; charset=us-ascii\n\n" +
                                 text);
    ASSERT_GT(uid, 0);
    for (bool blockFiles : {false, true}) {
        SCOPED_TRACE(blockFiles ? "block files" : "fetched");
        WMLImapSession s;
        ASSERT_EQ(0, s.imap_init("127.0.0.1", std::to_string(server.port()).c_str(),
                                 kUser.name.c_str(), kUser.password.c_str(), 0, 30, "INBOX"));
        kvtest::TempDir blockDir, tmp;
        if (blockFiles) s.imap_set_uu_dir(blockDir.path().c_str());
        std::string u = std::to_string(uid);
        ASSERT_EQ(0, s.imap_get_mattachlist(u.c_str(), false)) << s.error_message().CStr();
        ASSERT_EQ(3, s.attach_list()->Count());
        const int results[] = {0, -328, 0};
        const std::string* bytes[] = {&one, nullptr, &two};
        for (int i = 0; i < 3; ++i) {
            std::string path = tmp.file("b" + std::to_string(i));
            EXPECT_EQ(results[i], s.imap_save_mattach(u.c_str(), "1", path.c_str(), "uuencode",
                                                      i + 1, nullptr));
            if (bytes[i]) {
                EXPECT_TRUE(*bytes[i] == kvtest::read_file(path)) << i;
            }
        }
        EXPECT_TRUE(std::filesystem::is_empty(blockDir.path()));
    }
}

}  // namespace
