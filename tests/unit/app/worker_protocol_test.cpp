// The frames of the worker's answer, read as an untrusted peer's: cut frames, frames over their
// kind's cap, unknown kinds and counts past the bytes left are refused, and what a header
// promises costs nothing until the bytes arrive.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/files/file_descriptor.hpp"
#include "support/limited_child.hpp"
#include "worker/protocol.hpp"

namespace orbel::test {
namespace {

using worker::FrameKind;

// Writes the low byte first, as the worker's messages do: the cast keeps the lowest eight bits of
// each shift, so 0x01020304 becomes 04 03 02 01.
std::string u32(std::uint32_t value) {
    std::string out;
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>(value >> shift);
    return out;
}

// Five bytes, the kind and then the payload's size. The payload is left to the caller, so a test
// can promise a size and send less or nothing.
std::string header(FrameKind kind, std::uint32_t size) {
    return std::string(1, static_cast<char>(kind)) + u32(size);
}

// The other end of a stream that sends `pieces` one by one, a moment apart, then ends.
class Sender {
  public:
    // The pieces are sent from a thread of their own, so the reader runs while the stream is still
    // growing. The thread's closure owns the writing end, and the reader sees the end of the
    // stream once that closure is gone.
    explicit Sender(std::vector<std::string> pieces) {
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        reading_ = FileDescriptor(ends[0]);
        thread_ = std::thread([pieces = std::move(pieces), writing = FileDescriptor(ends[1])] {
            for (const auto& piece : pieces) {
                (void)worker::write_all(writing.get(), piece);
                // The pause makes it likely that the reader gets each piece in a separate read and
                // has to join a frame from several.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    // The reading end is still open here, since members go after this body. The pieces are short
    // enough for the socket's buffer, so the join does not hang when the reader stopped early at
    // an error.
    ~Sender() { thread_.join(); }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    int fd() const { return reading_.get(); }

  private:
    FileDescriptor reading_;
    std::thread thread_;
};

// What the reader makes of the stream: each frame's kind and size, then "end" or the error.
std::string read_all(std::vector<std::string> pieces) {
    Sender sender(std::move(pieces));
    worker::FrameReader reader(sender.fd());
    std::string seen;
    while (true) {
        // A failed outer value is an error, and an empty inner one is a stream that ended between
        // two frames. One reserved frame with the payload "name" reads as "R4 end".
        auto frame = reader.next();
        if (!frame)
            return seen + frame.error();
        if (!*frame)
            return seen + "end";
        seen += std::string(1, static_cast<char>((*frame)->kind)) +
                std::to_string((*frame)->payload.size()) + " ";
    }
}

TEST(FrameReader, ReadsWholeFramesAndRefusesCutOversizedAndUnknownOnes) {
    const std::string path(300, 'p');
    // Nine bytes: five of header and four of payload. A cut at 3 therefore falls inside the size,
    // and a cut at 7 leaves two payload bytes missing.
    const std::string reserved = worker::encode_frame(FrameKind::reserved, "name");
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        std::string seen;
    };
    // The frames over their cap mostly send a header alone. Had the reader waited for the payload
    // before checking the size, they would be reported as cut off instead of too large.
    const Case cases[] = {
        {"nothing", {}, "end"},
        {"two frames in one piece",
         {reserved + worker::encode_frame(FrameKind::working_on, path)},
         "R4 F300 end"},
        {"a frame a byte at a time",
         {reserved.substr(0, 1), reserved.substr(1, 2), reserved.substr(3, 4), reserved.substr(7)},
         "R4 end"},
        {"a cut header", {reserved.substr(0, 3)}, "The worker's message is cut off."},
        {"a cut payload", {reserved.substr(0, 7)}, "The worker's message is cut off."},
        {"an unknown kind", {"Z" + u32(0)}, "The worker's message is of an unknown kind."},
        {"a name over its cap",
         {header(FrameKind::reserved, worker::max_name_payload + 1)},
         "The worker's message is too large."},
        {"a path over its cap",
         {header(FrameKind::working_on, worker::max_path_payload + 1)},
         "The worker's message is too large."},
        {"a refusal that carries bytes",
         {header(FrameKind::memory_refused, 1) + "x"},
         "The worker's message is too large."},
        {"a result over its cap",
         {header(FrameKind::result, worker::max_result_payload + 1)},
         "The worker's message is too large."},
        {"a fault over its cap",
         {header(FrameKind::fault, worker::max_fault_payload + 1)},
         "The worker's message is too large."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_all(c.pieces), c.seen) << c.what;
}

TEST(FrameReader, CountsPastTheBytesLeftAreRefused) {
    const std::string empty_text = u32(0);
    const std::string no_texts = std::string(3, '\0');
    struct Case {
        const char* what;
        std::string result;
    };
    // Each output takes at least its four-byte length. A count of 64 is below the 67 bytes that
    // follow but needs 256, so comparing it with the bytes alone would let it through. The last
    // case does bring its four bytes per output, so only the cap on outputs can refuse it.
    const Case cases[] = {
        {"a count of every byte there is", empty_text + u32(64) + std::string(64, '\0') + no_texts},
        {"a count past every byte", empty_text + u32(0xffffffff) + no_texts},
        {"more outputs than a run may reserve",
         empty_text + u32(worker::max_run_outputs + 1) +
             std::string(4 * (worker::max_run_outputs + 1), '\0') + no_texts},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(worker::decode_result(c.result).ok()) << c.what;
    // Tries every shorter length, from nothing to one byte missing, so a cut inside any field is
    // covered.
    const std::string name = worker::encode_reserved({"/folder", "name", 1, 2});
    for (std::size_t size = 0; size < name.size(); ++size)
        EXPECT_FALSE(worker::decode_reserved(name.substr(0, size)).ok()) << size;
}

// The largest legitimate kind of frame promises 256 MiB and sends five bytes; a count promises
// four million outputs in 4 MB: neither costs the reader more than what arrived.
TEST(FrameReader, APromiseCostsNothingUntilItsBytesArrive) {
    // ru_maxrss is a peak that never falls, so memory used by earlier tests could hide the growth.
    // The child does only this work and hands its findings back as text.
    const auto outcome = run_limited([] {
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        const std::string seen =
            read_all({header(FrameKind::job, worker::max_job_payload), "12345"});
        // Four million outputs would need 16 MB for their lengths alone, and only 4 MB follow.
        const std::uint32_t count = 4'000'000;
        const std::string result = u32(0) + u32(count) + std::string(count, '\0');
        const bool decoded = worker::decode_result(result).ok();
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        // Linux counts ru_maxrss in KiB, so the bound is 16 MiB. That leaves room for the 4 MB
        // message itself and the copies made while it is put together.
        const long grown_kib = after.ru_maxrss - before.ru_maxrss;
        return seen + (decoded ? " decoded" : " refused") +
               (grown_kib < 16 * 1024 ? " within a few MB"
                                      : " grew by " + std::to_string(grown_kib) + " KiB");
    });
    ASSERT_TRUE(outcome.finished) << outcome.describe();
    EXPECT_EQ(outcome.output, "The worker's message is cut off. refused within a few MB");
}

}  // namespace
}  // namespace orbel::test
