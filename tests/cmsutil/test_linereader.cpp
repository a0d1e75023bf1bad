// The line reader over a scripted byte source: the pieces it hands out do
// not depend on how the bytes arrive, long lines come in pieces, and a
// time-out loses nothing.  And the two kinds of time limit over a socket.
#include "cmsutil/linereader.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scriptsource.h"

using kvtest::ScriptSource;

namespace {

// All pieces of the stream, then "<end>" or "<code N>".
std::vector<std::string> pieces(ByteSource& source, size_t maxLine) {
    LineReader in(source, maxLine);
    std::vector<std::string> out;
    for (;;) {
        const char* p = nullptr;
        ssize_t n = in.Next(&p, PlatDeadline());
        if (n <= 0) {
            out.push_back(n == 0 ? "<end>" : "<code " + std::to_string(n) + ">");
            return out;
        }
        out.emplace_back(p, static_cast<size_t>(n));
    }
}

}  // namespace

TEST(LineReader, PiecesAreTheSameHoweverTheBytesArrive) {
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        std::string bytes;
        V want;  // with lines of at most 8 bytes
        int end = 0;
    };
    const Case cases[] = {
        {"CR LF and bare LF", "a\r\nb\n\n", {"a\r\n", "b\n", "\n", "<end>"}},
        {"a lone CR stays in its line", "a\rb\r\n", {"a\rb\r\n", "<end>"}},
        {"a long line in pieces", "0123456789ABCDEFGH\r\nx\n", {"01234567", "89ABCDEF", "GH\r\n", "x\n", "<end>"}},
        {"LF right after a full piece", "01234567\nx\n", {"01234567", "\n", "x\n", "<end>"}},
        {"CR LF across the cut", "0123456\r\n", {"0123456\r", "\n", "<end>"}},
        {"the end within a line", "ab\ncd", {"ab\n", "cd", "<end>"}},
        {"the end within a long line", "0123456789", {"01234567", "89", "<end>"}},
        {"nothing at all", "", {"<end>"}},
        {"NUL bytes are bytes", std::string("a\0b\n", 4), {std::string("a\0b\n", 4), "<end>"}},
        {"a fault after a line", "ab\ncd", {"ab\n", "<code -1>"}, BYTES_FAILED},
    };
    for (const Case& c : cases) {
        // All at once, byte by byte, and cut in twos and threes.
        const std::vector<std::vector<size_t>> cutTables = {
            {}, std::vector<size_t>(c.bytes.size(), 1), std::vector<size_t>(c.bytes.size(), 2),
            {3, 1, 5, 2, 7, 1, 1, 4}};
        for (const auto& cuts : cutTables) {
            ScriptSource source(c.bytes, cuts, c.end);
            EXPECT_EQ(pieces(source, 8), c.want) << c.name << " in " << cuts.size() << " cuts";
        }
    }
}

// What the reader read past a line is handed on first, and only once.
TEST(LineReader, BytesReadAheadAreTakenOnce) {
    ScriptSource source("head\r\nbody bytes", {});
    LineReader in(source, 64);
    const char* p = nullptr;
    ASSERT_EQ(6, in.Next(&p, PlatDeadline()));
    char out[64];
    ASSERT_EQ(4u, in.TakeBuffered(out, 4));
    EXPECT_EQ("body", std::string(out, 4));
    ASSERT_EQ(6u, in.TakeBuffered(out, sizeof out));
    EXPECT_EQ(" bytes", std::string(out, 6));
    EXPECT_EQ(0u, in.TakeBuffered(out, sizeof out));
    EXPECT_EQ(1, source.reads);
}

// A limit over the exchange ends a stream of lines that each come in time;
// a limit per line (restarted before each) lets it run.  A time-out in the
// middle of a line keeps what came of it.
TEST(LineReader, ExchangeAndPerStepLimits) {
    const int lines = 6;
    auto run = [&](PlatDeadline deadline) {
        int sv[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
        std::thread peer([&] {
            for (int i = 0; i < lines; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                if (write(sv[1], "250-line\r\n", 10) != 10) break;
            }
        });
        SocketSource source(sv[0]);
        LineReader in(source, 64);
        int got = 0;
        ssize_t n = 0;
        for (; got < lines; ++got) {
            deadline.Restart();
            const char* p = nullptr;
            n = in.Next(&p, deadline);
            if (n != 10) break;
        }
        peer.join();
        close(sv[0]);
        close(sv[1]);
        return std::make_pair(got, n);
    };
    EXPECT_EQ(std::make_pair(lines, ssize_t{10}), run(PlatDeadline::PerStep(5000)));
    auto cut = run(PlatDeadline::Exchange(300));
    EXPECT_LT(cut.first, lines);
    EXPECT_EQ(BYTES_TIMEOUT, cut.second);

    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
    SocketSource source(sv[0]);
    LineReader in(source, 64);
    const char* p = nullptr;
    ASSERT_EQ(3, write(sv[1], "250", 3));
    EXPECT_EQ(BYTES_TIMEOUT, in.Next(&p, PlatDeadline::Exchange(50)));
    ASSERT_EQ(4, write(sv[1], " ok\n", 4));
    ASSERT_EQ(7, in.Next(&p, PlatDeadline::PerStep(5000)));
    EXPECT_EQ("250 ok\n", std::string(p, 7));
    close(sv[0]);
    close(sv[1]);
}
