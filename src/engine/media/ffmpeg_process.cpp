#include "engine/media/ffmpeg_process.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "domain/ffmpeg.hpp"
#include "domain/os_error.hpp"
#include "domain/path_text.hpp"
#include "domain/text.hpp"

namespace orbel {
namespace {

constexpr std::string_view kNotFound =
    "FFmpeg was not found. Install it (sudo apt install ffmpeg), then restart Orbel.";

// GLib handles, released when they go out of scope.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GBytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using SubprocessPtr = std::unique_ptr<GSubprocess, GObjectUnref>;
using LauncherPtr = std::unique_ptr<GSubprocessLauncher, GObjectUnref>;
using BytesPtr = std::unique_ptr<GBytes, GBytesUnref>;
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

int spawn_errno(const GError& error) {
    if (error.domain != G_SPAWN_ERROR)
        return 0;
    switch (error.code) {
        case G_SPAWN_ERROR_ACCES:
            return EACCES;
        case G_SPAWN_ERROR_PERM:
            return EPERM;
        case G_SPAWN_ERROR_TOO_BIG:
            return E2BIG;
        case G_SPAWN_ERROR_NOEXEC:
            return ENOEXEC;
        case G_SPAWN_ERROR_NAMETOOLONG:
            return ENAMETOOLONG;
        case G_SPAWN_ERROR_NOENT:
            return ENOENT;
        case G_SPAWN_ERROR_NOMEM:
            return ENOMEM;
        case G_SPAWN_ERROR_NOTDIR:
            return ENOTDIR;
        case G_SPAWN_ERROR_LOOP:
            return ELOOP;
        case G_SPAWN_ERROR_TXTBUSY:
            return ETXTBSY;
        case G_SPAWN_ERROR_IO:
            return EIO;
        case G_SPAWN_ERROR_NFILE:
            return ENFILE;
        case G_SPAWN_ERROR_MFILE:
            return EMFILE;
        case G_SPAWN_ERROR_INVAL:
            return EINVAL;
        case G_SPAWN_ERROR_ISDIR:
            return EISDIR;
        case G_SPAWN_ERROR_LIBBAD:
            return ELIBBAD;
        default:
            return 0;
    }
}

// "{description} (os error {number})" when the failure maps onto a system error.
std::string start_error_text(const GError& error) {
    if (const int code = spawn_errno(error); code != 0)
        return os_error_text(code);
    return error.message;
}

// FFmpeg ends with code 0 even when its output could not be written to the end (a full disk):
// it only says so on standard error.
bool reports_unfinished_output(std::string_view errors) {
    return errors.find("Error writing trailer") != std::string_view::npos ||
           errors.find("Error closing file") != std::string_view::npos;
}

std::string bytes_text(GBytes* bytes) {
    if (bytes == nullptr)
        return {};
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    return lossy_utf8(std::string_view(data, size));
}

// Runs in the child between fork and exec, so only async-signal-safe calls. The kernel kills
// FFmpeg when the thread that started it ends; a parent already gone before the request was
// made would go unnoticed, so the parent is checked after it.
void die_with_parent(gpointer parent) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != GPOINTER_TO_INT(parent))
        _exit(127);
}

// The launcher owns and closes the copies; the caller keeps its own descriptors.
Status hand_over(GSubprocessLauncher* launcher, std::span<const InheritedFile> files) {
    for (const auto& file : files) {
        const int copy = ::fcntl(file.descriptor, F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            return fail("Could not start FFmpeg: " + os_error_text(errno));
        g_subprocess_launcher_take_fd(launcher, copy, file.number);
    }
    return {};
}

}  // namespace

Status run_ffmpeg(const std::vector<std::string>& args, std::span<const InheritedFile> files) {
    const auto ffmpeg = locate_ffmpeg();
    if (!ffmpeg)
        return fail(std::string(kNotFound));

    std::vector<const char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(ffmpeg->path.c_str());
    for (const auto& arg : args)
        argv.push_back(arg.c_str());
    argv.push_back(nullptr);

    // Standard input is a pipe closed at once; both output pipes are read to their end while
    // waiting, so FFmpeg never blocks on a full pipe.
    const LauncherPtr launcher(g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
        G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
        G_SUBPROCESS_FLAGS_STDERR_PIPE)));
    if (auto handed = hand_over(launcher.get(), files); !handed)
        return handed;
    g_subprocess_launcher_set_child_setup(launcher.get(), die_with_parent,
                                          GINT_TO_POINTER(::getpid()), nullptr);
    GError* raw_error = nullptr;
    SubprocessPtr process(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &raw_error));
    if (!process) {
        const ErrorPtr error(raw_error);
        return fail("Could not start FFmpeg: " + start_error_text(*error));
    }

    const BytesPtr no_input(g_bytes_new(nullptr, 0));
    GBytes* raw_out = nullptr;
    GBytes* raw_err = nullptr;
    const bool drained = g_subprocess_communicate(process.get(), no_input.get(), nullptr, &raw_out,
                                                  &raw_err, &raw_error) != FALSE;
    const BytesPtr out(raw_out);
    const BytesPtr err(raw_err);
    if (!drained) {
        // The pipes broke; the process still has to be waited for before its status is read.
        g_error_free(raw_error);
        g_subprocess_wait(process.get(), nullptr, nullptr);
    }
    const std::string errors = bytes_text(err.get());
    if (g_subprocess_get_successful(process.get()) && !reports_unfinished_output(errors))
        return {};
    return fail("FFmpeg failed: " + std::string(trim_unicode(errors)));
}

}  // namespace orbel
