#include "engine/media/ffmpeg_process.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "domain/ffmpeg.hpp"
#include "domain/os_error.hpp"
#include "domain/path_text.hpp"
#include "domain/text.hpp"
#include "engine/files/file_descriptor.hpp"
#include "engine/media/text_tail.hpp"

namespace orbel {
namespace {

constexpr std::string_view kNotFound =
    "FFmpeg was not found. Install it (sudo apt install ffmpeg), then restart Orbel.";

// FFmpeg ends with code 0 even when its output could not be written to the end (a full disk):
// it only says so on standard error.
bool reports_unfinished_output(std::string_view errors) {
    return errors.find("Error writing trailer") != std::string_view::npos ||
           errors.find("Error closing file") != std::string_view::npos;
}

// Descriptors of ours are moved above the numbers the child gives its files (0 to 5), so that
// arranging those never overwrites one still to be handed over.
constexpr int kFirstFreeDescriptor = 10;

Result<FileDescriptor> copy_above(int descriptor) {
    FileDescriptor copy(::fcntl(descriptor, F_DUPFD_CLOEXEC, kFirstFreeDescriptor));
    if (copy.get() < 0)
        return fail("Could not start FFmpeg: " + os_error_text(errno));
    return copy;
}

struct Pipe {
    FileDescriptor read;
    FileDescriptor write;
};

Result<Pipe> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return fail("Could not start FFmpeg: " + os_error_text(errno));
    const FileDescriptor read(ends[0]), write(ends[1]);
    auto high_read = copy_above(read.get());
    auto high_write = copy_above(write.get());
    if (!high_read || !high_write)
        return fail(high_read ? high_write.error() : high_read.error());
    return Pipe{std::move(*high_read), std::move(*high_write)};
}

// Everything the child needs, made before the fork: between fork and exec only async-signal-safe
// calls may run, as the other threads' locks stay taken in the child.
struct ChildPlan {
    const char* program;
    char* const* argv;
    int input, output, errors, exec_error;
    std::vector<InheritedFile> files;  // descriptors above kFirstFreeDescriptor
    unsigned first_unhanded;           // the number past the files'
    pid_t parent;
};

// The kernel kills FFmpeg when the thread that started it ends; a parent already gone before the
// request was made would go unnoticed, so the parent is checked after it.
[[noreturn]] void exec_child(const ChildPlan& plan) {
    if (::dup2(plan.input, 0) < 0 || ::dup2(plan.output, 1) < 0 || ::dup2(plan.errors, 2) < 0)
        _exit(127);
    for (const auto& file : plan.files) {
        if (::dup2(file.descriptor, file.number) < 0)
            _exit(127);
    }
    // Nothing else of ours reaches FFmpeg, whatever was opened without close-on-exec.
    ::close_range(plan.first_unhanded, ~0U, CLOSE_RANGE_CLOEXEC);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != plan.parent)
        _exit(127);
    ::execv(plan.program, plan.argv);
    const int code = errno;
    [[maybe_unused]] const auto written = ::write(plan.exec_error, &code, sizeof code);
    _exit(127);
}

// What of FFmpeg's standard error becomes the sentence: its last lines.
constexpr size_t kErrorTextKept = 4096;

// Reads standard output and standard error to their ends, so FFmpeg never blocks on a full
// pipe; standard output goes to `output`, or nowhere.
std::string drain(FileDescriptor out, FileDescriptor err, const OutputReader& output) {
    TextTail errors(kErrorTextKept);
    pollfd ends[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
    char buffer[16384];
    while (ends[0].fd >= 0 || ends[1].fd >= 0) {
        if (::poll(ends, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (auto& end : ends) {
            if (end.fd < 0 || end.revents == 0)
                continue;
            const ssize_t n = ::read(end.fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                end.fd = -1;
            else if (&end == &ends[1])
                errors.append(std::string_view(buffer, static_cast<size_t>(n)));
            else if (output)
                output(std::string_view(buffer, static_cast<size_t>(n)));
        }
    }
    return errors.text();
}

int wait_for(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace

Status run_ffmpeg(const std::vector<std::string>& args, std::span<const InheritedFile> files,
                  const OutputReader& output) {
    const auto ffmpeg = locate_ffmpeg();
    if (!ffmpeg)
        return fail(std::string(kNotFound));

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(ffmpeg->path.c_str()));
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    std::vector<FileDescriptor> copies;
    std::vector<InheritedFile> inherited;
    unsigned first_unhanded = 3;
    for (const auto& file : files) {
        first_unhanded = std::max(first_unhanded, static_cast<unsigned>(file.number) + 1);
        auto copy = copy_above(file.descriptor);
        if (!copy)
            return copy.failure();
        inherited.push_back({copy->get(), file.number});
        copies.push_back(std::move(*copy));
    }
    auto input = make_pipe();
    auto standard_output = make_pipe();
    auto errors = make_pipe();
    auto exec_error = make_pipe();
    for (const Result<Pipe>* pipe : {&input, &standard_output, &errors, &exec_error}) {
        if (!*pipe)
            return pipe->failure();
    }
    const ChildPlan plan{ffmpeg->path.c_str(),         argv.data(),         input->read.get(),
                         standard_output->write.get(), errors->write.get(), exec_error->write.get(),
                         std::move(inherited),         first_unhanded,      ::getpid()};

    const pid_t child = ::fork();
    if (child == 0)
        exec_child(plan);
    if (child < 0)
        return fail("Could not start FFmpeg: " + os_error_text(errno));
    // Standard input is empty and closed; the child's ends of the pipes are the child's alone.
    copies.clear();
    input->read.close();
    input->write.close();
    standard_output->write.close();
    errors->write.close();
    exec_error->write.close();

    int code = 0;
    if (::read(exec_error->read.get(), &code, sizeof code) == sizeof code) {
        wait_for(child);
        return fail("Could not start FFmpeg: " + os_error_text(code));
    }
    const std::string text =
        lossy_utf8(drain(std::move(standard_output->read), std::move(errors->read), output));
    const int status = wait_for(child);
    const bool succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (succeeded && !reports_unfinished_output(text))
        return {};
    return fail("FFmpeg failed: " + std::string(trim_unicode(text)));
}

}  // namespace orbel
