// Captures what the process writes to standard output while it lives.
#pragma once

#include <cstdio>
#include <string>

#include <unistd.h>

namespace dll_test {

class StdoutCapture {
public:
    StdoutCapture() {
        std::fflush(stdout);
        file_ = std::tmpfile();
        saved_fd_ = dup(STDOUT_FILENO);
        dup2(fileno(file_), STDOUT_FILENO);
    }
    ~StdoutCapture() { restore(); }
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    // Everything written since construction; ends the capture.
    std::string text() {
        restore();
        std::string captured;
        std::rewind(file_);
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file_)) > 0;) captured.append(chunk, n);
        return captured;
    }

private:
    void restore() {
        if (saved_fd_ < 0) return;
        std::fflush(stdout);
        dup2(saved_fd_, STDOUT_FILENO);
        close(saved_fd_);
        saved_fd_ = -1;
    }

    std::FILE *file_ = nullptr;
    int saved_fd_ = -1;
};

}  // namespace dll_test
