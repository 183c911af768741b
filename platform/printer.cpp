// SPDX-License-Identifier: MIT
#include "platform/printer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool write_all(int fd, const uint8_t* bytes, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, bytes, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool send_to_device(const char* device, const uint8_t* bytes, size_t n) {
    int fd = open(device, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = write_all(fd, bytes, n);
    return close(fd) == 0 && ok;
}

// The spooler's submit program, looked up on PATH before forking.
std::string find_lp() {
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/lp";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

// One raw job through "lp -o raw -s", the bytes on its standard input. lp's own
// output would land on the program's screen, so it goes to /dev/null.
bool send_to_spooler(const uint8_t* bytes, size_t n) {
    std::string lp = find_lp();
    if (lp.empty()) return false;
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) return false;
    int pipe_fd[2];
    if (pipe2(pipe_fd, O_CLOEXEC) != 0) {
        close(null_fd);
        return false;
    }
    char arg0[] = "lp", arg1[] = "-o", arg2[] = "raw", arg3[] = "-s";
    char* const argv[] = {arg0, arg1, arg2, arg3, nullptr};
    pid_t pid = fork();
    if (pid == 0) {
        // Only calls that are safe between fork and exec.
        if (dup2(pipe_fd[0], STDIN_FILENO) < 0 || dup2(null_fd, STDOUT_FILENO) < 0 || dup2(null_fd, STDERR_FILENO) < 0)
            _exit(127);
        execv(lp.c_str(), argv);
        _exit(127);
    }
    close(pipe_fd[0]);
    close(null_fd);
    if (pid < 0) {
        close(pipe_fd[1]);
        return false;
    }
    // lp may end before it has read everything; that must not end the program.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previous);
    bool written = write_all(pipe_fd[1], bytes, n);
    close(pipe_fd[1]);
    sigaction(SIGPIPE, &previous, nullptr);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return written && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool printer_send(const uint8_t* bytes, size_t n) {
    if (const char* device = std::getenv("VINYLOX_PRINTER"); device && *device) return send_to_device(device, bytes, n);
    return send_to_spooler(bytes, n);
}
