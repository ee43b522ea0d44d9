// The main of the test programs: each selected test case runs in a child
// process of its own, forked from a parent that never touches the library,
// so that every case starts from the state the library has when it is
// loaded (an empty database, init_done 0, which never goes back) whether
// ctest runs the cases one at a time or a person runs the program whole.
//
// A run that selects one case (as ctest's runs do), or lists the cases,
// goes straight to GoogleTest in this process. The children are forked, not
// executed anew, so the runner needs no path to the program and works under
// qemu-user too, where re-executing /proc/self/exe does not. Death tests
// keep GoogleTest's default "fast" style: they fork from the case's child,
// which has no other thread when the case starts.
//
// The parent prints one line per case and, for a case that failed, what its
// child printed; it waits for each child with a generous time-out, only as a
// safety net against a hang.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Set with the tests' time-outs (cmake/test_timeouts.cmake).
constexpr std::chrono::seconds kCaseTimeLimit{DLL_TEST_CASE_LIMIT_S};

std::string read_to_end(int fd) {
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) != 0;) {
        if (n > 0) text.append(chunk, static_cast<std::size_t>(n));
        else if (errno != EINTR) break;
    }
    return text;
}

void write_all(int fd, const std::string &text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n > 0) done += static_cast<std::size_t>(n);
        else if (errno != EINTR) return;
    }
}

// The full names of the cases that the command line and the environment
// select, in GoogleTest's order. GoogleTest applies its own filter only
// while it runs, so a child runs it in listing mode and reports the cases
// it kept.
bool selected_cases(std::vector<std::string> &names) {
    int channel[2];
    if (pipe(channel) != 0) return false;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(channel[0]);
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDOUT_FILENO);
        GTEST_FLAG_SET(list_tests, true);
        if (RUN_ALL_TESTS() != 0) _exit(1);
        std::string list;
        const testing::UnitTest &unit = *testing::UnitTest::GetInstance();
        for (int s = 0; s < unit.total_test_suite_count(); ++s) {
            const testing::TestSuite &suite = *unit.GetTestSuite(s);
            for (int t = 0; t < suite.total_test_count(); ++t) {
                const testing::TestInfo &info = *suite.GetTestInfo(t);
                if (info.should_run()) list += std::string(suite.name()) + "." + info.name() + "\n";
            }
        }
        write_all(channel[1], list);
        _exit(0);
    }
    close(channel[1]);
    const std::string list = read_to_end(channel[0]);
    close(channel[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    for (std::size_t start = 0, end; (end = list.find('\n', start)) != std::string::npos; start = end + 1) {
        names.push_back(list.substr(start, end - start));
    }
    return true;
}

enum class Outcome { Passed, Skipped, Failed };

struct CaseRun {
    Outcome outcome = Outcome::Failed;
    std::string why;      // for a failure: how the child ended
    std::string printed;  // everything the child wrote
};

// In the child: the one case, its output into `out`, its outcome as one
// byte on `result`. The child ends through exit(), so that the leak check
// of a sanitizer build runs in it.
[[noreturn]] void run_case_here(const std::string &name, int out, int result) {
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    // The parent has chosen this case; a shard's own selection must not drop it.
    unsetenv("GTEST_TOTAL_SHARDS");
    unsetenv("GTEST_SHARD_INDEX");
    GTEST_FLAG_SET(filter, name);
    const int status = RUN_ALL_TESTS();
    const testing::UnitTest &unit = *testing::UnitTest::GetInstance();
    const char outcome = status != 0 ? 'F' : unit.skipped_test_count() > 0 ? 'S' : 'P';
    std::fflush(nullptr);
    (void)!write(result, &outcome, 1);
    std::exit(status);
}

std::string describe_end(int status) {
    if (WIFSIGNALED(status)) return std::string("killed by signal ") + strsignal(WTERMSIG(status));
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    return "wait status " + std::to_string(status);
}

// Waits for the child's outcome byte and the end of its result pipe, up to
// the time limit; then kills the child if it still runs, and reaps it.
CaseRun await_case(pid_t pid, int result, std::FILE *out) {
    CaseRun run;
    std::string reported;
    bool timed_out = false;
    const auto deadline = Clock::now() + kCaseTimeLimit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd wait_for{result, POLLIN, 0};
        const int ready = poll(&wait_for, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char byte;
        const ssize_t n = read(result, &byte, 1);
        if (n == 1) reported += byte;
        if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
    if (timed_out) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::fflush(out);
    std::rewind(out);
    run.printed = read_to_end(fileno(out));

    const bool clean_exit = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (timed_out) {
        run.why = "no result after " + std::to_string(kCaseTimeLimit.count()) + " s; killed";
    } else if (reported == "P" && clean_exit) {
        run.outcome = Outcome::Passed;
    } else if (reported == "S" && clean_exit) {
        run.outcome = Outcome::Skipped;
    } else if (reported.empty()) {
        run.why = "ended before its result, " + describe_end(status);
    } else {
        run.why = describe_end(status);
    }
    return run;
}

CaseRun run_case_in_child(const std::string &name) {
    CaseRun failed_to_start;
    failed_to_start.why = std::string("could not start its process: ") + std::strerror(errno);
    std::FILE *out = std::tmpfile();
    int result[2];
    if (out == nullptr || pipe2(result, O_CLOEXEC) != 0) return failed_to_start;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return failed_to_start;
    if (pid == 0) {
        close(result[0]);
        run_case_here(name, fileno(out), result[1]);
    }
    close(result[1]);
    CaseRun run = await_case(pid, result[0], out);
    close(result[0]);
    std::fclose(out);
    return run;
}

std::string cases(std::size_t n) { return std::to_string(n) + (n == 1 ? " test case" : " test cases"); }

void print_list(const char *tag, const std::vector<std::string> &names) {
    if (names.empty()) return;
    std::printf("%s %s, listed below:\n", tag, cases(names.size()).c_str());
    for (const std::string &name : names) std::printf("%s %s\n", tag, name.c_str());
}

int run_each_in_child(const std::vector<std::string> &names) {
    std::printf("[==========] Running %s, each in a process of its own.\n", cases(names.size()).c_str());
    std::vector<std::string> skipped, failed;
    const auto start = Clock::now();
    for (const std::string &name : names) {
        std::printf("[ RUN      ] %s\n", name.c_str());
        std::fflush(stdout);
        const auto case_start = Clock::now();
        const CaseRun run = run_case_in_child(name);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - case_start).count();
        if (run.outcome == Outcome::Failed) {
            std::fputs(run.printed.c_str(), stdout);
            std::printf("[  FAILED  ] %s (%s, %lld ms)\n", name.c_str(), run.why.c_str(), static_cast<long long>(ms));
            failed.push_back(name);
        } else {
            std::printf("%s %s (%lld ms)\n", run.outcome == Outcome::Passed ? "[       OK ]" : "[  SKIPPED ]",
                        name.c_str(), static_cast<long long>(ms));
            if (run.outcome == Outcome::Skipped) skipped.push_back(name);
        }
        std::fflush(stdout);
    }
    const auto total = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    std::printf("[==========] %s ran. (%lld ms total)\n", cases(names.size()).c_str(), static_cast<long long>(total));
    std::printf("[  PASSED  ] %s.\n", cases(names.size() - skipped.size() - failed.size()).c_str());
    print_list("[  SKIPPED ]", skipped);
    print_list("[  FAILED  ]", failed);
    return failed.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    testing::InitGoogleMock(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    std::vector<std::string> names;
    if (!selected_cases(names)) {
        std::fprintf(stderr, "%s: could not list the selected test cases\n", argv[0]);
        return 1;
    }
    if (names.size() <= 1) return RUN_ALL_TESTS();
    return run_each_in_child(names);
}
