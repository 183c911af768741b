// SPDX-License-Identifier: MIT
// Printing through the real print spooler: a raw queue whose device is a socket
// this test listens on, so the bytes the spooler delivers can be compared.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "players/tag_list.h"
#include "tests/library/temp_tree.h"

namespace {

// Runs a program with its arguments; its output is kept. The exit status, or -1.
int run(std::vector<std::string> args, std::string* output = nullptr) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[1024];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    if (output) *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool spooler_reachable() {
    std::string out;
    return run({"lpstat", "-r"}, &out) == 0 && out.find("scheduler is running") != std::string::npos;
}

// Accepts one connection on a loopback port and keeps every byte until it closes.
class Listener {
public:
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 1) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            std::abort();
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { receive(); });
    }
    ~Listener() {
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }
    int port() const { return port_; }
    // Waits for the job (at most 30 s) and gives what arrived.
    std::string bytes() {
        if (thread_.joinable()) thread_.join();
        return received_;
    }

private:
    void receive() {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 30000) != 1) return;
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        for (;;) {
            pollfd q{c, POLLIN, 0};
            if (poll(&q, 1, 30000) != 1) break;
            ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0) break;
            received_.append(buf, static_cast<size_t>(n));
        }
        close(c);
    }
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string received_;
};

class PrintTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* d = std::getenv("LPDEST")) saved_lpdest_ = d, had_lpdest_ = true;
        unsetenv("VINYLOX_PRINTER");
    }
    void TearDown() override {
        if (had_lpdest_)
            setenv("LPDEST", saved_lpdest_.c_str(), 1);
        else
            unsetenv("LPDEST");
        if (!queue_.empty()) run({"lpadmin", "-x", queue_});
    }
    TempTree tree;
    std::string queue_;
    std::string saved_lpdest_;
    bool had_lpdest_ = false;
};

TEST_F(PrintTest, TheSpoolerDeliversTheFileAndOneFormFeedByteForByte) {
    if (!spooler_reachable()) {
        // Where the spooler is part of the run (CI), its absence is a failure, not a skip.
        if (std::getenv("VINYLOX_REQUIRE_CUPS")) FAIL() << "cupsd cannot be reached";
        GTEST_SKIP() << "cupsd cannot be reached (tests/support/start_cups.sh starts it)";
    }
    Listener printer;
    queue_ = "vinylox_test_" + std::to_string(getpid());
    std::string out;
    ASSERT_EQ(run({"lpadmin", "-p", queue_, "-E", "-v", "socket://127.0.0.1:" + std::to_string(printer.port()), "-m",
                   "raw"},
                  &out),
              0)
        << out;
    setenv("LPDEST", queue_.c_str(), 1);
    // Every byte value, line ends and a form feed of its own: nothing may be filtered.
    std::string content = "\t\tVinylox List By Orvend\r\n    \xDA\xC4\xC4\xBF\r\n 001\xB3 Ni\xA4o\n\f";
    for (int b = 0; b < 256; ++b) content += static_cast<char>(b);
    tree.file("TAGSMP3.TXT", content);
    DriveMapping drives(tree.root());
    ASSERT_EQ(print_file("TAGSMP3.TXT"), 0);
    EXPECT_EQ(printer.bytes(), content + "\f");
}

TEST_F(PrintTest, AJobThatCannotBeHandedOverFails) {
    tree.file("list.txt", "text");
    DriveMapping drives(tree.root());
    setenv("LPDEST", "vinylox_no_such_queue", 1);
    EXPECT_EQ(print_file("list.txt"), 1);
    std::string path = std::getenv("PATH");
    setenv("PATH", "/nonexistent", 1);   // no spooler program at all
    EXPECT_EQ(print_file("list.txt"), 1);
    setenv("PATH", path.c_str(), 1);
}

}  // namespace
