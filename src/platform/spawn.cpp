#include "platform/spawn.hpp"

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/fd.hpp"

namespace korvelin::platform {

namespace {

// Between fork and exec only async-signal-safe calls are allowed: report the
// failing errno through the pipe and leave without running any destructor.
[[noreturn]] void fail_in_child(int report_fd) {
    int err = errno;
    ssize_t written;
    do {
        written = ::write(report_fd, &err, sizeof err);
    } while (written < 0 && errno == EINTR);
    ::_exit(127);
}

// Pointers into `texts`, ending with a null, as exec takes them.
std::vector<char*> exec_list(std::vector<std::string>& texts) {
    std::vector<char*> list;
    list.reserve(texts.size() + 1);
    for (auto& t : texts) list.push_back(t.data());
    list.push_back(nullptr);
    return list;
}

}  // namespace

Status spawn_detached(const std::string& program, const std::vector<std::string>& args, const Environment& env) {
    // A zero byte would silently cut the text short at the exec.
    auto has_zero = [](const std::string& text) { return text.find('\0') != std::string::npos; };
    const std::vector<std::string>& entries = env.entries();
    if (has_zero(program) || std::any_of(args.begin(), args.end(), has_zero) ||
        std::any_of(entries.begin(), entries.end(), has_zero)) {
        return AppError::io(EINVAL);
    }

    // Everything the children need is built before the fork.
    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.push_back(program);
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv = exec_list(owned);
    // Given explicitly: this process's own environment may hold what it set for itself.
    std::vector<std::string> env_owned = entries;
    std::vector<char*> envp = exec_list(env_owned);

    // The write end is close-on-exec: EOF without a report means the program
    // was loaded; a report carries the errno of the step that failed.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return AppError::last_os_error();
    Fd read_end(fds[0]);
    Fd write_end(fds[1]);

    pid_t child = ::fork();
    if (child < 0) return AppError::last_os_error();
    if (child == 0) {
        int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd < 0) fail_in_child(write_end.get());
        for (int target = 0; target <= 2; ++target) {
            if (::dup2(null_fd, target) < 0) fail_in_child(write_end.get());
        }
        if (null_fd > 2) ::close(null_fd);
        pid_t grandchild = ::fork();
        if (grandchild < 0) fail_in_child(write_end.get());
        if (grandchild > 0) ::_exit(0);
        if (::setsid() < 0) fail_in_child(write_end.get());
        ::execve(argv[0], argv.data(), envp.data());
        fail_in_child(write_end.get());
    }

    write_end.reset();
    int reported = 0;
    std::size_t got = 0;
    while (got < sizeof reported) {
        ssize_t n = ::read(read_end.get(), reinterpret_cast<char*>(&reported) + got, sizeof reported - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    // The intermediate process exits at once; reap it so it leaves no zombie.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (got == sizeof reported) return AppError::io(reported);
    return {};
}

}  // namespace korvelin::platform
