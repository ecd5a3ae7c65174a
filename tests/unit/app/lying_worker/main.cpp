// orbel-lying-worker: stands in for orbel-worker and answers the program as a worker taken over
// by a hostile file could. The job's item names the lie; each lie first creates a real output in
// the job's folder and reports it, which the program must take back.
//
//   orbel-lying-worker --parent PID --address-space BYTES [--spare]

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "worker/protocol.hpp"

namespace orbel::worker {
namespace {

constexpr int channel_fd = 3;

void put(std::string_view bytes) {
    (void)write_all(channel_fd, bytes);
}

void send(FrameKind kind, std::string_view payload) {
    put(encode_frame(kind, payload));
}

std::string header(FrameKind kind, std::uint32_t size) {
    std::string out(1, static_cast<char>(kind));
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>(size >> shift);
    return out;
}

// A real file named `name` in `folder`, as the worker would reserve it.
ReservedName create(const std::filesystem::path& folder, const std::string& name) {
    const int fd = ::open((folder / name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    struct stat info {};
    (void)::fstat(fd, &info);
    (void)::write(fd, "partial", 7);
    ::close(fd);
    return {folder, name, info.st_dev, info.st_ino};
}

ReservedName reserve(const std::filesystem::path& folder, const std::string& name) {
    ReservedName reserved = create(folder, name);
    send(FrameKind::reserved, encode_reserved(reserved));
    return reserved;
}

[[noreturn]] void crash() {
    ::raise(SIGKILL);
    _exit(1);
}

[[noreturn]] void hang() {
    while (true)
        ::pause();
}

void lie(const WorkerJob& job) {
    const std::string& lie = job.item.id;
    const std::filesystem::path folder = job.files.front().parent_path();
    send(FrameKind::working_on, encode_path(job.files.front()));
    if (lie == "finish-one-then-die") {
        // A batch: the first file's output is finished and kept, the second's is cut off.
        const ReservedName first = reserve(folder, "first.out");
        send(FrameKind::working_on, encode_path(job.files.back()));
        send(FrameKind::kept, encode_reserved(first));
        reserve(folder, "second.out");
        crash();
    }
    reserve(folder, "partial.out");
    if (lie == "memory-refused-then-crash") {
        send(FrameKind::memory_refused, {});
        crash();
    } else if (lie == "crash-mid-frame") {
        put(header(FrameKind::result, 100) + "cut");
        crash();
    } else if (lie == "promise-much-send-little") {
        put(header(FrameKind::result, 4u << 20) + "12345");
        crash();
    } else if (lie == "oversized-result") {
        put(header(FrameKind::result, 256u << 20));
        put(std::string(1u << 20, 'x'));
        hang();
    } else if (lie == "million-names") {
        for (int i = 0; i < 1'000'000; ++i)
            send(FrameKind::reserved,
                 encode_reserved({folder, "name-" + std::to_string(i), 1, std::uint64_t(i) + 1}));
        hang();
    } else if (lie == "name-outside") {
        // prompt_values[0]: a file of the user's elsewhere, reported with its own inode.
        const std::filesystem::path victim = job.prompt_values.at(0);
        struct stat info {};
        (void)::stat(victim.c_str(), &info);
        send(FrameKind::reserved,
             encode_reserved({victim.parent_path(), victim.filename(), info.st_dev, info.st_ino}));
        hang();
    } else if (lie == "name-climbing-out") {
        const std::filesystem::path victim = job.prompt_values.at(0);
        struct stat info {};
        (void)::stat(victim.c_str(), &info);
        send(FrameKind::reserved, encode_reserved({folder, "../" + victim.filename().string(),
                                                   info.st_dev, info.st_ino}));
        hang();
    } else if (lie == "a-million-outputs") {
        std::string result;
        result += std::string(4, '\0');  // an empty status
        const std::uint32_t count = 1'000'000;
        for (int shift = 0; shift < 32; shift += 8)
            result += static_cast<char>(count >> shift);
        result += std::string(4u * count, '\0');
        result += std::string(3, '\0');  // no error, no text, no title
        send(FrameKind::result, result);
        hang();
    } else if (lie == "fault-then-hang") {
        send(FrameKind::fault, "a broken invariant");
        hang();
    }
}

}  // namespace
}  // namespace orbel::worker

int main() {
    using namespace orbel::worker;
    (void)fcntl(channel_fd, F_SETFD, FD_CLOEXEC);
    FrameReader reader(channel_fd);
    auto frame = reader.next();
    if (!frame || !*frame)
        return 2;
    auto job = decode_job((*frame)->payload);
    if (!job || job->files.empty())
        return 2;
    lie(*job);
    return 0;
}
