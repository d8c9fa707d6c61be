/*
 * Runs external tools as child processes and reduces each outcome to one integer. start() forks
 * and records the child in g_child, wait_child() reaps it and clears g_child, and
 * run_command_output() drains a pipe between the two. on_stop() keeps the first stop signal in
 * g_stop and forwards each one to the running child, so install_stop_handlers() has to run before
 * a stop can be noticed.
 */
#include "command.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace diskprep {

namespace {

volatile sig_atomic_t g_stop = 0;
volatile pid_t g_child = 0;

void on_stop(int sig) {
    // The first signal wins, so a SIGINT after a SIGTERM is still passed to the child but the
    // reported stop stays SIGTERM.
    if (g_stop == 0)
        g_stop = sig;
    pid_t child = g_child;
    if (child > 0)
        kill(child, sig);
}

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kStopSignals)
        sigaddset(&set, s);
    return set;
}

int wait_child(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            // Same layout as a normal exit with code 127, so the decoding below needs no special
            // case.
            status = 127 << 8;
            break;
        }
    }
    g_child = 0;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 127;
}

// Starts the tool with its stdout on `out_fd` (-1: inherited). Returns the child's pid, or
// -1 with `*result` set when nothing was started.
pid_t start(const std::vector<std::string> &argv, bool cleanup, int out_fd, int close_fd,
            int *result) {
    if (argv.empty()) {
        *result = 127;
        return -1;
    }
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    // execvp() finds the end of the vector by this null pointer.
    args.push_back(nullptr);

    // Signals stay blocked from the stop check until g_child is set, so a stop arriving in
    // between is passed on to the new child instead of being missed.
    sigset_t set = stop_set(), old;
    sigprocmask(SIG_BLOCK, &set, &old);
    if (g_stop != 0 && !cleanup) {
        sigprocmask(SIG_SETMASK, &old, nullptr);
        *result = 128 + g_stop;
        return -1;
    }
    // Lines printed so far go out before the tool writes to the same stdout.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // Defaults come back before the mask is lifted, so a stop sent to the child ends it
        // instead of running on_stop() in the copy.
        for (int s : kStopSignals)
            signal(s, SIG_DFL);
        // The signal mask survives exec; left blocked, the tool would not react to a forwarded
        // stop.
        sigprocmask(SIG_SETMASK, &old, nullptr);
        if (out_fd >= 0) {
            dup2(out_fd, STDOUT_FILENO);
            if (out_fd != STDOUT_FILENO)
                close(out_fd);
        }
        if (close_fd >= 0)
            close(close_fd);
        execvp(args[0], args.data());
        // _exit() skips the exit handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    if (pid < 0) {
        sigprocmask(SIG_SETMASK, &old, nullptr);
        *result = 127;
        return -1;
    }
    g_child = pid;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return pid;
}

}  // namespace

int run_command(const std::vector<std::string> &argv, bool cleanup) {
    int result = 0;
    pid_t pid = start(argv, cleanup, -1, -1, &result);
    if (pid < 0)
        return result;
    return wait_child(pid);
}

int run_command_output(const std::vector<std::string> &argv, std::string &out, size_t limit) {
    out.clear();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return 127;
    int result = 0;
    pid_t pid = start(argv, false, fds[1], fds[0], &result);
    // The parent's write end must go, or the read loop would never see end of file.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return result;
    }
    char buf[4096];
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // With a limit of 5000 and two full reads, 4096 and then 904 bytes are kept; later reads
        // add nothing.
        size_t room = limit > out.size() ? limit - out.size() : 0;
        out.append(buf, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
    }
    close(fds[0]);
    // Reaped only after the pipe is drained, because a tool blocked on a full pipe would never
    // exit.
    return wait_child(pid);
}

void install_stop_handlers() {
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: sleeps and waits see EINTR and look at the flag
    for (int s : kStopSignals)
        sigaction(s, &sa, nullptr);
}

int stop_signal() { return g_stop; }

void pause_seconds(unsigned seconds) {
    // nanosleep() writes the remaining time back into ts, so an unrelated signal does not restart
    // the full pause.
    struct timespec ts {static_cast<time_t>(seconds), 0};
    while (g_stop == 0 && nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // namespace diskprep
