// Running one scenario in a child process with the Nth loader or scan call
// failing, and reading back what happened: the calls made, the entry point's
// status, the records' state before and after (or at the abort), and what
// the library printed.
#pragma once

#include "loader_faults.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace dll_test {

struct RecordState {
    bool opened = false;
    bool resolved = false;  // every listed address non-null
    bool unload_cb = false;
    unsigned readers = 0;
    unsigned writer = 0;
    bool operator==(const RecordState &) const = default;
};

struct Snapshot {
    std::map<std::string, RecordState> records;
    std::vector<std::string> callbacks;  // the callback log, in order
};

struct ChildRun {
    int wait_status = 0;
    std::vector<std::string> calls;  // "dlopen NAME", ... in the order made
    std::string fault;               // the call that failed; empty when none did
    int32_t status = 0;              // the entry point's, when it returned
    Snapshot before, after, at_abort;
    std::string printed;             // the library's standard output

    bool completed() const { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }
    bool aborted() const { return WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGABRT; }
};

// What the child reports about its records, written line by line to a file
// descriptor: "record NAME opened resolved unload_cb readers writer" and
// "callback TEXT", each with a tag in front. The abort handler calls it too,
// so it must not allocate.
using Reporter = std::function<void(int fd, const char *tag)>;

namespace child_detail {

inline int report_fd = -1;
inline const Reporter *abort_reporter = nullptr;

inline void report_at_abort(int) {
    if (abort_reporter != nullptr) (*abort_reporter)(report_fd, "abort");
}

inline std::string read_all(std::FILE *file) {
    std::rewind(file);
    std::string text;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
    return text;
}

inline void parse_line(const std::string &line, ChildRun &run) {
    std::istringstream in(line);
    std::string tag, kind;
    in >> tag >> kind;
    if (tag == "call" || tag == "fault") {
        std::string rest;
        std::getline(in >> std::ws, rest);
        run.calls.push_back(kind + " " + rest);
        if (tag == "fault") run.fault = run.calls.back();
        return;
    }
    if (tag == "status") {
        run.status = static_cast<int32_t>(std::stol(kind));
        return;
    }
    Snapshot &snap = tag == "before" ? run.before : tag == "after" ? run.after : run.at_abort;
    if (kind == "record") {
        std::string name;
        RecordState s;
        in >> name >> s.opened >> s.resolved >> s.unload_cb >> s.readers >> s.writer;
        snap.records[name] = s;
    } else if (kind == "callback") {
        std::string text;
        std::getline(in >> std::ws, text);
        snap.callbacks.push_back(text);
    }
}

}  // namespace child_detail

// Forks; the child runs setup (not counted), then body with call nth failing
// (0: none), reporting through report. The child exits normally after a run
// that returns, so that the leak check runs in it under the sanitizers.
template <typename World>
ChildRun run_in_child(int nth, const std::function<void(World &)> &setup,
                      const std::function<int32_t(World &)> &body,
                      const std::function<void(World &, int, const char *)> &report) {
    std::FILE *log = std::tmpfile();
    std::FILE *out = std::tmpfile();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = fileno(log);
        {
            World world;
            setup(world);
            report(world, fd, "before");
            const Reporter at_abort = [&](int to, const char *tag) { report(world, to, tag); };
            child_detail::report_fd = fd;
            child_detail::abort_reporter = &at_abort;
            std::signal(SIGABRT, child_detail::report_at_abort);
            std::fflush(stdout);
            const int saved_stdout = dup(STDOUT_FILENO);
            dup2(fileno(out), STDOUT_FILENO);
            faults::arm(nth, fd);
            const int32_t status = body(world);
            faults::disarm();
            std::fflush(stdout);
            dup2(saved_stdout, STDOUT_FILENO);
            close(saved_stdout);
            const std::string status_line = "status " + std::to_string(status) + "\n";
            (void)!write(fd, status_line.data(), status_line.size());
            report(world, fd, "after");
            std::signal(SIGABRT, SIG_DFL);
        }
        std::exit(0);
    }
    ChildRun run;
    waitpid(pid, &run.wait_status, 0);
    std::istringstream lines(child_detail::read_all(log));
    for (std::string line; std::getline(lines, line);) child_detail::parse_line(line, run);
    run.printed = child_detail::read_all(out);
    std::fclose(log);
    std::fclose(out);
    return run;
}

}  // namespace dll_test
