/*
 * Gives the archive tests both directions of a round trip. archive_to opens the output file and
 * hands create_archive its descriptor, read_archive walks the result with libarchive, and contents
 * reduces that to a map of names to bytes. run_tool starts an outside program and collects its
 * exit code and output. Read errors are raised as non-fatal GoogleTest expectations, so a damaged
 * archive still returns the entries gathered so far.
 */
#include "core/engine/archive/archive_reading.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/archive/archive.hpp"
#include "engine/files/file_descriptor.hpp"

namespace orbel::test {

namespace fs = std::filesystem;

Status archive_to(const std::vector<fs::path>& files, const fs::path& output,
                  std::string_view format) {
    FileDescriptor file(::open(output.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (file.get() < 0)
        return fail("could not create " + output.string());
    return create_archive(files, output, file.get(), format);
}

std::vector<std::pair<std::string, StoredEntry>> read_archive(const fs::path& path) {
    std::vector<std::pair<std::string, StoredEntry>> entries;
    // Tar names are kept as UTF-8 where they are UTF-8: read them back under a UTF-8 locale.
    const locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", nullptr);
    // uselocale changes this thread only. The old locale must be back in place before utf8 is
    // freed, since freeing a locale still in use is undefined.
    const locale_t previous = uselocale(utf8);
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    archive_read_support_format_tar(a);
    archive_read_support_filter_gzip(a);
    EXPECT_EQ(archive_read_open_filename(a, path.c_str(), 1 << 16), ARCHIVE_OK)
        << archive_error_string(a);
    archive_entry* entry = nullptr;
    int status;
    // The entry belongs to the reader and is reused by the next header, so its name, mode and link
    // are copied within the loop. Even a warning ends the loop, and then the ARCHIVE_EOF check
    // fails.
    while ((status = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
        const char* link = archive_entry_symlink(entry);
        StoredEntry stored{
            {}, archive_entry_mode(entry), archive_entry_mtime(entry), link != nullptr ? link : ""};
        char buffer[1 << 16];
        la_ssize_t n;
        // Zero means the end of the entry and a negative value an error; both stop the loop, so n
        // is checked afterwards.
        while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0)
            stored.data.append(buffer, static_cast<size_t>(n));
        EXPECT_EQ(n, 0) << archive_error_string(a);
        entries.emplace_back(archive_entry_pathname(entry), stored);
    }
    EXPECT_EQ(status, ARCHIVE_EOF) << archive_error_string(a);
    archive_read_free(a);
    uselocale(previous);
    freelocale(utf8);
    return entries;
}

std::map<std::string, std::string> contents(const fs::path& path) {
    std::map<std::string, std::string> named;
    // When a tar holds one name twice, the later entry wins; use read_archive where order or
    // duplicates matter.
    for (const auto& [name, entry] : read_archive(path))
        named[name] = entry.data;
    return named;
}

// Forked rather than spawned: posix_spawn maps a stack for the new process, which fails in a
// child already at its address-space limit, while exec starts the program with an address space
// of its own size.
ToolRun run_tool(const std::vector<std::string>& args) {
    ToolRun run;
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return run;
    const pid_t child = fork();
    if (child == 0) {
        // Copies made by dup2 do not inherit O_CLOEXEC, so the program keeps 1 and 2 while both
        // original pipe ends close at exec.
        dup2(out[1], 1);
        dup2(out[1], 2);
        execvp(argv[0], argv.data());
        // _exit skips the exit handlers and buffered output inherited from the test process.
        _exit(127);
    }
    // While the parent held this write end, the read loop below would never see end of file.
    close(out[1]);
    if (child < 0) {
        close(out[0]);
        run.output = "could not start " + args[0] + ": " + std::strerror(errno);
        return run;
    }
    char buffer[4096];
    // Drained before waitpid, because a child that fills the pipe blocks until someone reads and
    // would never exit.
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        run.output.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    if (waitpid(child, &status, 0) == child) {
        if (WIFEXITED(status))
            run.exit_code = WEXITSTATUS(status);
        else
            run.output += args[0] + " was ended by signal " + std::to_string(WTERMSIG(status));
    }
    return run;
}

}  // namespace orbel::test
