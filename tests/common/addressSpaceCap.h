// Caps the address space of the calling process (a death-test child) just
// above what it maps already, so that the next large allocation fails the
// way it does when memory runs out; runUnderAddressSpaceCap does that in a
// child process of its own and gives back what the child printed.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

// A sanitizer reserves far more address space than the process uses, so
// the limit cannot be set under one: tests skip themselves when this holds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAddressSpaceCapUnusable = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kAddressSpaceCapUnusable = true;
#else
constexpr bool kAddressSpaceCapUnusable = false;
#endif
#else
constexpr bool kAddressSpaceCapUnusable = false;
#endif

// The limit is the process's current size plus `headroom` bytes.
inline void capAddressSpace(size_t headroom = 16 << 20) {
    long pages = 0;
    if (FILE* f = fopen("/proc/self/statm", "r")) {
        if (fscanf(f, "%ld", &pages) != 1) pages = 0;
        fclose(f);
    }
    rlimit lim{};
    lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(pages) * 4096 + headroom;
    setrlimit(RLIMIT_AS, &lim);
}

// What a child process run under a capped address space did.
struct CappedRun {
    int exitCode;         // its exit status; -1 when a signal ended it
    std::string printed;  // what it wrote on standard output
};

// Runs fn, which returns an exit status, in a child process whose address
// space is capped at its size plus `headroom` bytes, with standard output
// going to a temporary file.
template <typename Fn>
CappedRun runUnderAddressSpaceCap(size_t headroom, Fn fn) {
    char path[] = "/tmp/zolvex-capped-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {-1, "mkstemp failed"};
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        if (dup2(fd, 1) < 0) _exit(100);
        capAddressSpace(headroom);
        const int code = fn();
        fflush(stdout);
        _exit(code);
    }
    int status = 0;
    const bool waited = pid > 0 && waitpid(pid, &status, 0) == pid;
    close(fd);
    CappedRun run = {waited && WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string()};
    if (FILE* f = fopen(path, "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) run.printed.append(buf, n);
        fclose(f);
    }
    unlink(path);
    return run;
}
