// A tiny scripted SMTP peer for faults a real server does not produce: it
// answers chosen lines, stalls or closes.  One connection, served on a
// thread of the test; everything the client sent is kept.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvtest {

class ScriptPeer {
public:
    enum class Kind {
        Send,   // send text at once
        Line,   // read one line, then send text
        Data,   // read up to the end-of-data line, then send text
        Close,  // close the connection
        Stall,  // send nothing more until the client goes away
        Trickle,  // read one line, then send text a line at a time, 500 ms apart
    };
    struct Step {
        Kind kind;
        std::string text;
    };

    // split: every text goes out in pieces, each line and each half of a
    // line in a TCP segment of its own, so that a reply arrives piecemeal.
    explicit ScriptPeer(std::vector<Step> script, bool split = false) : script_(std::move(script)), split_(split) {
        lfd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        ::listen(lfd_, 4);
        thread_ = std::thread([this] { Run(); });
    }
    ~ScriptPeer() {
        stop_ = true;
        thread_.join();
        ::close(lfd_);
    }
    std::string port() const { return std::to_string(port_); }
    // What the client sent so far.
    std::string received() {
        std::lock_guard<std::mutex> g(mu_);
        return got_;
    }

    // The usual opening of a session with AUTH PLAIN, up to MAIL FROM.
    static std::vector<Step> Opening() {
        return {{Kind::Send, "220 peer ESMTP\r\n"},
                {Kind::Line, "250-peer\r\n250 AUTH PLAIN LOGIN\r\n"},
                {Kind::Line, "235 ok\r\n"},
                {Kind::Line, "250 sender ok\r\n"}};
    }

private:
    // Waits for data or the stop flag; false when the test is over.
    bool Wait(int fd) {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) return true;
        }
        return false;
    }
    // Reads until buf holds end; false when the client closed.
    bool ReadUntil(int fd, std::string& buf, const std::string& end) {
        while (buf.find(end) == std::string::npos) {
            if (!Wait(fd)) return false;
            char tmp[65536];
            ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
            if (n <= 0) return false;
            std::lock_guard<std::mutex> g(mu_);
            got_.append(tmp, static_cast<size_t>(n));
            buf.append(tmp, static_cast<size_t>(n));
        }
        buf.erase(0, buf.find(end) + end.size());
        return true;
    }
    void SendSplit(int fd, const std::string& text) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        for (size_t pos = 0; pos < text.size();) {
            size_t end = text.find('\n', pos);
            end = end == std::string::npos ? text.size() : end + 1;
            const size_t half = pos + (end - pos) / 2;
            for (auto [from, to] : {std::pair{pos, half}, std::pair{half, end}}) {
                if (to > from) ::send(fd, text.data() + from, to - from, MSG_NOSIGNAL);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            pos = end;
        }
    }
    void Run() {
        if (!Wait(lfd_)) return;
        int fd = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::string buf;
        for (const Step& st : script_) {
            if (st.kind == Kind::Close) break;
            if (st.kind == Kind::Stall) {
                char tmp[4096];
                while (Wait(fd) && ::recv(fd, tmp, sizeof tmp, 0) > 0) {}
                break;
            }
            if ((st.kind == Kind::Line || st.kind == Kind::Trickle) && !ReadUntil(fd, buf, "\n")) break;
            if (st.kind == Kind::Trickle) {
                for (size_t pos = 0; pos < st.text.size() && !stop_;) {
                    size_t end = st.text.find('\n', pos);
                    end = end == std::string::npos ? st.text.size() : end + 1;
                    ::send(fd, st.text.data() + pos, end - pos, MSG_NOSIGNAL);
                    pos = end;
                    const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
                    while (!stop_ && std::chrono::steady_clock::now() < next)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                continue;
            }
            if (st.kind == Kind::Data && !ReadUntil(fd, buf, "\r\n.\r\n")) break;
            if (split_) SendSplit(fd, st.text);
            else ::send(fd, st.text.data(), st.text.size(), MSG_NOSIGNAL);
        }
        ::close(fd);
    }

    std::vector<Step> script_;
    bool split_ = false;
    int lfd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::string got_;
    std::thread thread_;
};

} // namespace kvtest
