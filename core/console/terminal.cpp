// SPDX-License-Identifier: MIT
#include "core/console/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#if __has_include(<linux/kd.h>)
#include <linux/kd.h>
// Puts standard input into raw mode, waits for keys with poll, and gives the terminal back when
// the program ends, crashes or is stopped. The state sits in the one object term, because a signal
// handler gets no other way to reach it. terminal_enter_raw must have saved the modes before the
// restoring functions can put them back. An ending signal leaves its number in term and a byte in
// the pipe; read_byte then returns -3 and terminal_take_signal collects the number. The macro here
// switches on the keyboard ioctls of the Linux virtual console.
#define VINYLOX_HAVE_KD 1
#endif

namespace {

struct TerminalState {
    bool saved = false;
    bool raw = false;
    termios original{};
    int signal_pipe[2] = {-1, -1};
    volatile sig_atomic_t pending_signal = 0;
    volatile sig_atomic_t stop_asked = 0;   // Ctrl-Z: the main flow stops the program
    volatile sig_atomic_t resized = 0;
    bool input_ended = false;
    ConsoleIo* keyboard_owner = nullptr;
    int watched_fd = -1;   // another descriptor the key waits watch
    short watched_events = 0;
    // The virtual console's keyboard as found, once the program changed it.
    bool repeat_saved = false;
    int repeat_delay = 0, repeat_period = 0;
    bool leds_set = false;
    // What the program set last, taken again after a stop.
    int program_delay = 0, program_period = 0;
    unsigned char program_leds = 0;
};

TerminalState term;

// What the program may have changed: colours, cursor shape and visibility.
const char RESET_SEQUENCE[] = "\033[0m\033[?25h\033[0 q";

bool stdin_is_tty() { return isatty(STDIN_FILENO) == 1; }

// Wakes the key waits: a byte on the self-pipe.
void wake_main_flow(int sig) {
    int saved_errno = errno;
    if (term.signal_pipe[1] >= 0) {
        char b = static_cast<char>(sig);
        ssize_t ignored = ::write(term.signal_pipe[1], &b, 1);
        (void)ignored;
    }
    errno = saved_errno;
}

// Signals that end the program: note them and let the main flow do the work.
void on_ending_signal(int sig) {
    term.pending_signal = sig;
    wake_main_flow(sig);
}

// Ctrl-Z: the main flow gives the terminal back and stops (terminal_stop), so
// that it knows what it showed and can show it again once continued.
void on_stop_signal(int sig) {
    term.stop_asked = 1;
    wake_main_flow(sig);
}

void drain_signal_pipe() {
    char drain[16];
    while (term.signal_pipe[0] >= 0 && ::read(term.signal_pipe[0], drain, sizeof drain) > 0) {
    }
}

void install_stop_handler() {
    struct sigaction stop{};
    stop.sa_handler = on_stop_signal;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTSTP, &stop, nullptr);
}

// The modes the program runs in. ISIG stays on so Ctrl-C raises the interrupt signal.
termios raw_modes(const termios& original) {
    termios raw = original;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // Enter stays a carriage return (13) instead of becoming a newline (10), and Ctrl-S and Ctrl-Q
    // arrive as keys instead of pausing the output.
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
    // With output processing off, a newline no longer moves the cursor to the first column; the
    // text has to send the carriage return itself.
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // read returns as soon as one byte is there and has no timer of its own; the time limit comes
    // from poll in read_byte.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return raw;
}

// This must call only functions safe inside a signal handler.
void restore_from_handler() {
    if (term.keyboard_owner) term.keyboard_owner->restore_keyboard();
    if (term.saved) tcsetattr(STDIN_FILENO, TCSANOW, &term.original);
    if (isatty(STDOUT_FILENO)) terminal_emergency_write(RESET_SEQUENCE);
}

void on_resize_signal(int) { term.resized = 1; }

void on_crash_signal(int sig) {
    restore_from_handler();
    // The signal is blocked while its handler runs, so the raise takes effect on return, when the
    // default action is in place and ends the process with the right status.
    std::signal(sig, SIG_DFL);
    raise(sig);
}

// A floating-point fault cannot return to the faulting instruction, so its
// shutdown cannot wait for the main flow; one sent by kill can.
void on_float_signal(int sig, siginfo_t* info, void*) {
    // A positive si_code marks a fault raised by the kernel; a signal sent by kill has 0 and goes
    // the way of the ending signals.
    if (info && info->si_code > 0) {
        restore_from_handler();
        terminal_emergency_write(
            "An internal error (floating point) happened!\nThis error may due to a incompatible mp3 / mod "
            "file type.\nSorry you must restart Vinylox...\r\n");
        _exit(1);
    }
    on_ending_signal(sig);
}

// After a stop: the repeat rate and lights the program had set (ioctl only).
void retake_keyboard() {
#ifdef VINYLOX_HAVE_KD
#ifdef KDKBDREP
    if (term.repeat_saved && term.program_delay > 0) {
        kbd_repeat rep{term.program_delay, term.program_period};
        ioctl(STDIN_FILENO, KDKBDREP, &rep);
    }
#endif
    if (term.leds_set) ioctl(STDIN_FILENO, KDSETLED, term.program_leds);
#endif
}

}  // namespace

void terminal_emergency_write(const char* text) {
    size_t n = std::strlen(text);
    while (n > 0) {
        ssize_t w = ::write(STDOUT_FILENO, text, n);
        // Unlike RealTerminal::write, this gives up on EAGAIN too, so that a handler does not wait
        // for the output.
        if (w <= 0) {
            if (w < 0 && errno == EINTR) continue;
            return;
        }
        text += w;
        n -= static_cast<size_t>(w);
    }
}

void terminal_install_signal_handlers() {
    if (term.signal_pipe[0] < 0 && pipe(term.signal_pipe) == 0) {
        for (int fd : term.signal_pipe) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    struct sigaction sa{};
    sa.sa_handler = on_ending_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);

    struct sigaction fpe{};
    fpe.sa_sigaction = on_float_signal;
    fpe.sa_flags = SA_SIGINFO;
    sigemptyset(&fpe.sa_mask);
    sigaction(SIGFPE, &fpe, nullptr);

    struct sigaction crash{};
    crash.sa_handler = on_crash_signal;
    sigemptyset(&crash.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGABRT, SIGQUIT}) sigaction(sig, &crash, nullptr);

    if (stdin_is_tty()) install_stop_handler();
    std::signal(SIGPIPE, SIG_IGN);

    struct sigaction winch{};
    winch.sa_handler = on_resize_signal;
    winch.sa_flags = SA_RESTART;
    sigemptyset(&winch.sa_mask);
    sigaction(SIGWINCH, &winch, nullptr);
}

bool terminal_take_resize() {
    if (!term.resized) return false;
    term.resized = 0;
    return true;
}

void terminal_set_keyboard_owner(ConsoleIo* io) { term.keyboard_owner = io; }

int terminal_take_signal() {
    int sig = term.pending_signal;
    if (sig) {
        term.pending_signal = 0;
        drain_signal_pipe();
    }
    return sig;
}

bool terminal_take_stop() {
    if (!term.stop_asked) return false;
    term.stop_asked = 0;
    drain_signal_pipe();
    return true;
}

void terminal_stop() {
    const bool raw = term.raw;
    if (term.keyboard_owner) term.keyboard_owner->restore_keyboard();
    terminal_restore();
    // The default action stops the whole process here (the sound threads
    // included) and returns once it is continued.
    std::signal(SIGTSTP, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP);
    install_stop_handler();
    if (raw) terminal_enter_raw();
    retake_keyboard();
    term.resized = 1;   // the window may have changed meanwhile, and the shell wrote to it
}

void terminal_enter_raw() {
    if (!stdin_is_tty()) return;
    // The modes are read once only; reading them again while raw modes are on would save those as
    // the original ones.
    if (!term.saved) {
        if (tcgetattr(STDIN_FILENO, &term.original) != 0) return;
        term.saved = true;
    }
    termios raw = raw_modes(term.original);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) term.raw = true;
}

void terminal_restore() {
    if (term.saved) tcsetattr(STDIN_FILENO, TCSANOW, &term.original);
    term.raw = false;
}

bool terminal_output_is_tty() { return isatty(STDOUT_FILENO) == 1; }

int terminal_rows() {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) return ws.ws_row;
    return 25;
}

RealTerminal& real_terminal() {
    static RealTerminal t;
    return t;
}

void RealTerminal::write(const char* bytes, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(STDOUT_FILENO, bytes, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{STDOUT_FILENO, POLLOUT, 0};
                poll(&p, 1, 100);
                continue;
            }
            return;   // output gone (hang-up): nothing more can be shown
        }
        bytes += w;
        n -= static_cast<size_t>(w);
    }
}

void RealTerminal::watch(int fd, short events) {
    // There is one slot, so a new call replaces the earlier descriptor, and a negative fd ends the
    // watch.
    term.watched_fd = fd;
    term.watched_events = events;
}

int RealTerminal::read_byte(int timeout_ms) {
    if (term.input_ended) return -2;
    pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0}, {term.signal_pipe[0], POLLIN, 0}, {term.watched_fd, term.watched_events, 0}};
    const nfds_t nfds = term.watched_fd >= 0 ? 3 : 2;
    for (;;) {
        if (term.pending_signal || term.stop_asked) return -3;
        int r = poll(fds, nfds, timeout_ms);
        if (r < 0) {
            if (errno == EINTR) {
                if (term.pending_signal || term.stop_asked) return -3;
                continue;
            }
            return -1;
        }
        if (r == 0) return -1;
        if (fds[1].revents & POLLIN) return -3;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            unsigned char b;
            ssize_t got = ::read(STDIN_FILENO, &b, 1);
            if (got == 1) return b;
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            term.input_ended = true;
            return -2;
        }
        if (nfds == 3 && fds[2].revents != 0) return -4;
        return -1;
    }
}

bool RealTerminal::is_terminal() const { return stdin_is_tty(); }

bool RealTerminal::set_keyboard_repeat(int delay_ms, int period_ms) {
#if defined(VINYLOX_HAVE_KD) && defined(KDKBDREP)
    // Only the first call reads the old rate; later ones would read back the program's own setting
    // and restore_keyboard would keep it.
    if (!term.repeat_saved) {
        kbd_repeat now{0, 0};   // values of 0 change nothing and read what is set
        if (ioctl(STDIN_FILENO, KDKBDREP, &now) != 0) return false;
        term.repeat_delay = now.delay;
        term.repeat_period = now.period;
        term.repeat_saved = true;
    }
    kbd_repeat rep{delay_ms, period_ms};
    if (ioctl(STDIN_FILENO, KDKBDREP, &rep) != 0) return false;
    term.program_delay = delay_ms;
    term.program_period = period_ms;
    return true;
#else
    (void)delay_ms;
    (void)period_ms;
    return false;
#endif
}

bool RealTerminal::set_keyboard_leds(int flags) {
#ifdef VINYLOX_HAVE_KD
    unsigned char kd = 0;
    if (flags & LIGHT_SCROLL) kd |= LED_SCR;
    if (flags & LIGHT_NUM) kd |= LED_NUM;
    if (flags & LIGHT_CAPS) kd |= LED_CAP;
    if (ioctl(STDIN_FILENO, KDSETLED, kd) != 0) return false;
    term.leds_set = true;
    term.program_leds = kd;
    return true;
#else
    (void)flags;
    return false;
#endif
}

// Only ioctl: called from the crash handlers too.
void RealTerminal::restore_keyboard() {
#ifdef VINYLOX_HAVE_KD
#ifdef KDKBDREP
    if (term.repeat_saved) {
        kbd_repeat rep{term.repeat_delay, term.repeat_period};
        ioctl(STDIN_FILENO, KDKBDREP, &rep);
    }
#endif
    // A value above the three light bits gives the lights back to the lock keys.
    if (term.leds_set) ioctl(STDIN_FILENO, KDSETLED, 0xFF);
#endif
}

bool RealTerminal::utf8() const { return codeset_is_utf8(codeset()); }

std::string RealTerminal::codeset() const { return locale_codeset(); }

TerminalStrings RealTerminal::strings() const { return terminal_strings(); }

bool RealTerminal::window_size(int& rows, int& columns) const {
    winsize ws{};
    // On failure rows and columns are left as the caller set them.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
    rows = ws.ws_row;
    columns = ws.ws_col;
    return true;
}
