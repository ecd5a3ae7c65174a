// Runs through the worker process: the same answers as in-process, and a worker that dies
// (killed, or at its address-space limit, or at quit) fails its run with a sentence and leaves
// neither a reserved output nor an FFmpeg behind.
#include <glib.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "app/quitting.hpp"
#include "app/runner.hpp"
#include "app/tray.hpp"
#include "app/worker_process.hpp"
#include "app_fixture.hpp"
#include "domain/path_text.hpp"
#include "engine/dispatch/convert.hpp"
#include "engine/tools/run_tool.hpp"
#include "support/fake_ffmpeg.hpp"
#include "support/image_fixtures.hpp"
#include "support/limited_child.hpp"
#include "worker/protocol.hpp"

namespace orbel::test {
namespace {

using Paths = std::vector<std::filesystem::path>;
using worker::WorkerJob;

// The id fills every text field. What matters to the tests is that a format is set, which marks
// the item as a conversion and not a tool.
WheelItem conversion(const std::string& id, FileFamily family) {
    return {id, id, FileFormat{id, id, family}};
}

// Gives the answer the worker's is measured against. An item with a format is converted; one
// without is run as the tool its id names, and only then do the prompt values count.
ItemResult in_process(const WorkerJob& job) {
    if (job.item.format)
        return convert_files(job.files, *job.item.format, job.options);
    return run_tool(job.item.id, job.files, job.options, job.prompt_values);
}

// Removes from `dir` everything but `keep`.
void remove_all_but(const std::filesystem::path& dir, const Paths& keep) {
    // Paths are compared as written, not by the file they lead to, so `keep` has to be spelled as
    // the iterator spells its entries: `dir` joined with the name.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (std::find(keep.begin(), keep.end(), entry.path()) == keep.end())
            std::filesystem::remove_all(entry.path());
}

// A missing stat file means the process has been reaped. The state is looked for after the last
// bracket, because the program's name may hold brackets or spaces itself.
bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    // "pid (name) S ...": a zombie has ended, only its parent has not read it yet.
    return line.substr(line.rfind(')') + 2, 1) == "Z";
}

// The condition runs on the calling thread and is tried before the clock is looked at, so it is
// tried at least once whatever the limit. Callers rely on its side effects: it fills captured
// variables or turns the main loop.
template <class Condition>
bool wait_for(Condition condition, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A short silent WAV file.
void write_wav(const std::filesystem::path& path) {
    // One second of mono sound, 16 bits a sample at 8000 Hz. The numbers depend on each other, so
    // a change to the samples or the rate has to be carried through the header.
    std::string bytes = "RIFF";
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes += static_cast<char>(v >> (8 * i));
    };
    auto u16 = [&](std::uint16_t v) {
        bytes += static_cast<char>(v);
        bytes += static_cast<char>(v >> 8);
    };
    const std::uint32_t samples = 8000;
    // The RIFF size leaves out its own eight bytes: 4 for "WAVE", 24 for the format chunk and 8
    // for the data header make 36, plus 16000 of samples. The whole file is 16044 bytes.
    u32(36 + samples * 2);
    bytes += "WAVEfmt ";
    u32(16);
    // The format is 1 for plain PCM, followed by one channel.
    u16(1);
    u16(1);
    u32(8000);
    // Bytes a second: 8000 samples of two bytes each. The block size of 2 and the 16 bits that
    // follow have to agree with it.
    u32(16000);
    u16(2);
    u16(16);
    bytes += "data";
    u32(samples * 2);
    bytes.append(samples * 2, '\0');
    write_file(path, bytes);
}

// An FFmpeg that answers the encoder probe, then, for a real run, notes its pid and hangs.
class HangingFfmpeg {
  public:
    HangingFfmpeg() {
        const auto script = path_.root() / "bin" / "ffmpeg";
        // exec puts sleep in the shell's place under the same pid, so the noted number is the
        // process that hangs and a test can watch it end. The listing and the paths stand in
        // single quotes, so they must not contain one.
        write_file(script, "#!/bin/sh\nif [ \"$2\" = -encoders ]; then printf '%s' '" +
                               all_encoders_listing() + "'; exit 0; fi\necho $$ > '" +
                               pid_file().string() + "'\nexec /bin/sleep 600\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }

    std::filesystem::path pid_file() const { return path_.root() / "ffmpeg.pid"; }
    // The pid of the hanging run, once it has started.
    pid_t await_run() const {
        // The shell creates the file before echo fills it, so the file being there is not enough:
        // the wait goes on until a number can be read. If none comes, the test is marked failed
        // and 0 is returned.
        pid_t pid = 0;
        EXPECT_TRUE(wait_for([&] {
            std::ifstream in(pid_file());
            return static_cast<bool>(in >> pid);
        })) << "FFmpeg never started";
        return pid;
    }

  private:
    FakeFfmpegPath path_;
};

TEST(WorkerProtocol, JobsAndResultsCrossWholeAndACutMessageIsRefused) {
    ConvertOptions options;
    // These bytes are not valid UTF-8. Paths have to cross as raw bytes, since a detour through
    // checked text would lose or refuse them.
    options.output_directory = std::filesystem::path("/out/\x80\xff");
    // 0.3 has no exact binary form and is compared for equality below, so a number rounded on its
    // way would show.
    options.quality = 0.3;
    options.preserve_metadata = false;
    // Three shapes of job: a conversion with its options, a tool without files but with an empty
    // and a non-UTF-8 prompt value, and a conversion that brings FFmpeg's path and encoders along.
    const WorkerJob jobs[] = {
        {conversion("png", FileFamily::image), {"/a/caf\xe9.jpg", "b c.png"}, options, {}},
        {wheel_item_new("resize", "Resize"), {}, ConvertOptions{}, {"50", "", "\xff"}},
        {conversion("mp3", FileFamily::audio),
         {"a.wav"},
         ConvertOptions{},
         {},
         FfmpegInfo{"/usr/bin/ffmpeg", {"aac", "libmp3lame"}}},
    };
    for (const auto& job : jobs) {
        const std::string bytes = worker::encode_job(job);
        auto back = worker::decode_job(bytes);
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(back->item, job.item);
        EXPECT_EQ(back->files, job.files);
        EXPECT_EQ(back->options.output_directory, job.options.output_directory);
        EXPECT_EQ(back->options.quality, job.options.quality);
        EXPECT_EQ(back->options.preserve_metadata, job.options.preserve_metadata);
        EXPECT_EQ(back->prompt_values, job.prompt_values);
        EXPECT_EQ(back->ffmpeg.has_value(), job.ffmpeg.has_value());
        if (back->ffmpeg && job.ffmpeg) {
            EXPECT_EQ(back->ffmpeg->path, job.ffmpeg->path);
            EXPECT_EQ(back->ffmpeg->encoders, job.ffmpeg->encoders);
        }
        // No prefix may pass for a shorter job, so every length below the full one is tried, the
        // empty message included.
        for (std::size_t size = 0; size < bytes.size(); ++size)
            EXPECT_FALSE(worker::decode_job(bytes.substr(0, size)).ok()) << size;
    }

    ItemResult result = item_result_text("Details", "text");
    result.outputs = {"/a.png", "/b.png"};
    const std::string bytes = worker::encode_result(result);
    EXPECT_EQ(*worker::decode_result(bytes), result);
    // One byte too many is refused as well as one too few, so the decoder has to use up the whole
    // message.
    EXPECT_FALSE(worker::decode_result(bytes + "x").ok());
    EXPECT_FALSE(worker::decode_result(bytes.substr(0, bytes.size() - 1)).ok());
}

TEST(Worker, AnswersAsTheEngineDoesInProcess) {
    TempDir dir;
    const auto notes = dir / "notes.txt";
    // The name mixes a byte that is not UTF-8 with a space, an ampersand and quotes, which HTML
    // output or a careless command line would trip over.
    const auto odd = dir / "caf\xe9 & 'x'.txt";
    write_file(notes, "hello");
    write_file(odd, "odd name");
    struct Case {
        const char* what;
        WorkerJob job;
    };
    const Case cases[] = {
        {"a conversion", {conversion("html", FileFamily::document), {notes}, {}, {}}},
        {"a name that is not UTF-8", {conversion("html", FileFamily::document), {odd}, {}, {}}},
        {"a tool with a text", {wheel_item_new("metadata", "Details"), {notes, odd}, {}, {}}},
        {"a failure", {conversion("html", FileFamily::document), {dir / "missing.txt"}, {}, {}}},
        {"a tool's refusal", {wheel_item_new("resize", "Resize"), {notes}, {}, {"-3"}}},
    };
    shell::Managed<LiveWorkers> live{LiveWorkers(build_worker_launch())};
    for (const auto& c : cases) {
        // The engine goes first, and its outputs are cleared before the worker runs. Otherwise a
        // file already in the folder could change the name the worker's output gets, and the two
        // results would differ for no real reason.
        const ItemResult expected = in_process(c.job);
        remove_all_but(dir.path(), {notes, odd});
        EXPECT_EQ(run_in_worker(live, c.job), expected) << c.what;
        remove_all_but(dir.path(), {notes, odd});
    }
    EXPECT_TRUE(live.lock()->empty());
}

TEST(Worker, AKilledWorkerFailsItsRunAndLeavesNothingBehind) {
    TempDir dir;
    const auto sound = dir / "sound.wav";
    write_wav(sound);
    HangingFfmpeg ffmpeg;
    shell::Managed<LiveWorkers> live{LiveWorkers(build_worker_launch())};
    // run_in_worker blocks until the run is over, so it needs a thread of its own.
    // std::launch::async is required: a deferred run would start only at get(), and the wait for
    // FFmpeg would come to nothing.
    auto run = std::async(std::launch::async, [&] {
        return run_in_worker(live, {conversion("mp3", FileFamily::audio), {sound}, {}, {}});
    });
    // A started FFmpeg shows that the worker is in the middle of its run, so the kill cannot come
    // too early.
    const pid_t converter = ffmpeg.await_run();
    ASSERT_EQ(file_names_in(dir.path()).size(), 2u) << "the output is reserved while FFmpeg works";
    // The list is copied and the lock is let go at the end of the statement, so the run's thread
    // is free to use the live workers while this one sends the signal.
    const auto workers = live.lock()->workers();
    ASSERT_EQ(workers.size(), 1u);
    ::kill(workers[0], SIGKILL);

    // SIGKILL cannot be caught, so the worker had no chance to tidy up. The error, the removed
    // output and the ended FFmpeg all have to come about without its help.
    const ItemResult result = run.get();
    EXPECT_EQ(result.error,
              "Could not finish " + path_to_text(sound) + ": the work stopped unexpectedly.");
    EXPECT_EQ(file_names_in(dir.path()), std::vector<std::string>{"sound.wav"});
    EXPECT_TRUE(wait_for([&] { return process_gone(converter); })) << "FFmpeg was left running";
    EXPECT_TRUE(live.lock()->empty());

    // A dead worker must not spoil the ones after it: the same LiveWorkers has to manage another
    // run.
    write_file(dir / "notes.txt", "hello");
    auto next = run_in_worker(
        live, {conversion("html", FileFamily::document), {dir / "notes.txt"}, {}, {}});
    EXPECT_FALSE(next.failed()) << *next.error;
}

// A stand-in worker that tells the program what the job's item names (see lying_worker/main.cpp).
LiveWorkers lying_workers() {
    return LiveWorkers({binary_dir() / "orbel-lying-worker", 0});
}

WorkerJob lie(const std::string& what, Paths files, std::vector<std::string> values = {}) {
    return {wheel_item_new(what, what), std::move(files), {}, std::move(values)};
}

// The worker reserves a name, says an allocation was refused, and dies as a library at the limit
// would.
TEST(Worker, AWorkerAtItsLimitFailsItsRunAndLeavesNothingBehind) {
    TempDir dir;
    const auto photo = dir / "photo.png";
    write_file(photo, "picture");
    shell::Managed<LiveWorkers> live{lying_workers()};
    // The worker crashes here too, but it had reported the refused allocation first, and that
    // report has to decide the sentence instead of the general one about stopped work.
    const ItemResult result = run_in_worker(live, lie("memory-refused-then-crash", {photo}));
    EXPECT_EQ(result.error,
              "Could not finish " + path_to_text(photo) + ": there is not enough memory.");
    EXPECT_EQ(file_names_in(dir.path()), std::vector<std::string>{"photo.png"});
    EXPECT_TRUE(live.lock()->empty());
}

// Whatever the worker says, the program pays a failed run with a sentence and a few MB for it,
// the worker ends, and only what the worker made is taken back. Each lie runs in a child of its
// own, whose peak memory tells what the lie cost.
TEST(Worker, AWorkerThatLiesCostsAFailedRunAndLeavesNothingBehind) {
    const std::string stopped = "the work stopped unexpectedly.";
    // Each lie is paired with the end of the sentence it must lead to. Only "million-names" has a
    // cause of its own, the cap of 10000 files; the others read as a worker that stopped.
    const std::pair<std::string, std::string> lies[] = {
        {"crash-mid-frame", stopped},   {"promise-much-send-little", stopped},
        {"oversized-result", stopped},  {"million-names", "a run makes at most 10000 files."},
        {"name-outside", stopped},      {"name-climbing-out", stopped},
        {"a-million-outputs", stopped},
    };
    for (const auto& [what, cause] : lies) {
        const auto outcome = run_limited(
            [&] {
                TempDir dir;
                // The source lies in a folder of its own and the private file one level above it,
                // so a lie can point outside the job's folder at something that really exists.
                const auto job_folder = dir / "job";
                const auto source = job_folder / "source.txt";
                const auto mine = dir / "private.txt";
                std::filesystem::create_directory(job_folder);
                write_file(source, "text");
                write_file(mine, "the user's own");
                shell::Managed<LiveWorkers> live{lying_workers()};
                // Measured after the files and the worker settings are in place, so that only the
                // run itself is counted.
                rusage before{};
                ::getrusage(RUSAGE_SELF, &before);
                const ItemResult result = run_in_worker(live, lie(what, {source}, {mine.string()}));
                rusage after{};
                ::getrusage(RUSAGE_SELF, &after);
                // The child reports in lines: the error, the names left in the job's folder, the
                // private file, the workers and the memory. The parent takes the first line by
                // itself and compares the rest as one text.
                std::string seen = result.error.value_or("no error") + "\n";
                for (const auto& name : file_names_in(job_folder))
                    seen += name + " ";
                seen += std::filesystem::exists(mine) ? "\nmine kept" : "\nmine gone";
                seen += live.lock()->empty() ? "\nno worker" : "\nworker left";
                // Growth is judged only where the peak belongs to this process alone; elsewhere
                // the figure says nothing about the lie, and the check passes.
                const long grown_kib = after.ru_maxrss - before.ru_maxrss;
                return seen + "\n" +
                       (grown_kib < 16 * 1024 || !peak_memory_is_own()
                            ? "a few MB"
                            : "grew by " + std::to_string(grown_kib) + " KiB");
            },
            ChildLimits{0, std::chrono::seconds(30)});
        // EXPECT and continue instead of ASSERT, so one child that crashes or runs out of time
        // does not keep the remaining lies from being tried.
        EXPECT_TRUE(outcome.finished) << what << ": " << outcome.describe();
        if (!outcome.finished)
            continue;
        // The sentence names a path in a temporary folder, so only its beginning and end can be
        // fixed.
        const auto first_line = outcome.output.substr(0, outcome.output.find('\n'));
        EXPECT_TRUE(first_line.starts_with("Could not finish ") && first_line.ends_with(cause))
            << what << ": " << first_line;
        EXPECT_EQ(outcome.output.substr(outcome.output.find('\n') + 1),
                  "source.txt \nmine kept\nno worker\na few MB")
            << what;
    }
}

// A fault is the program's own: it is raised, and the worker still ends and its unfinished output
// is taken back.
TEST(Worker, AFaultOfTheWorkerStillEndsItAndTakesBackItsOutputs) {
    TempDir dir;
    const auto source = dir / "source.txt";
    write_file(source, "text");
    shell::Managed<LiveWorkers> live{lying_workers()};
    EXPECT_THROW((void)run_in_worker(live, lie("fault-then-hang", {source})), WorkerFault);
    EXPECT_EQ(file_names_in(dir.path()), std::vector<std::string>{"source.txt"});
    EXPECT_TRUE(live.lock()->empty());
}

// A batch whose worker dies on its second file: the first file's finished output stays, as it
// does when a batch fails, and the sentence names the second file.
TEST(Worker, ADeadWorkerKeepsTheOutputsOfTheFilesItFinished) {
    TempDir dir;
    const auto first = dir / "first.txt";
    const auto second = dir / "second.txt";
    write_file(first, "one");
    write_file(second, "two");
    shell::Managed<LiveWorkers> lying{lying_workers()};
    const ItemResult lied = run_in_worker(lying, lie("finish-one-then-die", {first, second}));
    EXPECT_EQ(lied.error, "Could not finish " + path_to_text(second) +
                              ": the work stopped "
                              "unexpectedly.");
    // first.out stays because its file was finished, and nothing made for the second file is left
    // beside it.
    EXPECT_EQ(file_names_in(dir.path()),
              (std::vector<std::string>{"first.out", "first.txt", "second.txt"}));

    // The real worker tells the program the same: FFmpeg finishes the first sound and hangs on
    // the second, where the worker is killed.
    const auto one = dir / "one.wav";
    const auto two = dir / "two.wav";
    write_wav(one);
    write_wav(two);
    FakeFfmpegPath path;
    // Each FFmpeg call is a new process, so the marker file is what tells the second real run that
    // the first has been.
    const auto marker = path.root() / "first-done";
    const auto pid_file = path.root() / "ffmpeg.pid";
    const auto script = path.root() / "bin" / "ffmpeg";
    // Calls that mention framecrc succeed at once and leave the marker alone. The empty loop
    // leaves the last argument, the output's path, in `last`. The first real run fills that file
    // and exits; the next one notes its pid and hangs.
    write_file(script,
               "#!/bin/sh\nif [ \"$2\" = -encoders ]; then printf '%s' '" + all_encoders_listing() +
                   "'; exit 0; fi\ncase \"$*\" in *framecrc*) exit 0;; esac\nfor last; do :; done\n"
                   "if [ ! -e '" +
                   marker.string() + "' ]; then : > '" + marker.string() +
                   "'; echo sound > \"$last\"; exit 0; fi\necho $$ > '" + pid_file.string() +
                   "'\nexec /bin/sleep 600\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    shell::Managed<LiveWorkers> live{LiveWorkers(build_worker_launch())};
    auto run = std::async(std::launch::async, [&] {
        return run_in_worker(live, {conversion("mp3", FileFamily::audio), {one, two}, {}, {}});
    });
    // The pid itself is not read here, so it is enough that the file exists: the second sound is
    // being worked on.
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(pid_file); }));
    const auto workers = live.lock()->workers();
    ASSERT_EQ(workers.size(), 1u);
    ::kill(workers[0], SIGKILL);
    const ItemResult result = run.get();
    EXPECT_EQ(result.error,
              "Could not finish " + path_to_text(two) + ": the work stopped unexpectedly.");
    // A failed result lists no outputs, although one.mp3 stays on disk.
    EXPECT_TRUE(result.outputs.empty());
    EXPECT_TRUE(std::filesystem::exists(dir / "one.mp3"));
    EXPECT_FALSE(std::filesystem::exists(dir / "two.mp3"));
}

// A session that set a lower soft limit than the worker's own keeps it in the worker.
TEST(Worker, TheWorkerKeepsALowerSoftLimitItWasStartedWith) {
    if (!address_space_limit_available())
        GTEST_SKIP() << "the address space cannot be limited under AddressSanitizer";
    // A lowered limit would stay with the whole test process, so it is set in a child.
    const auto outcome = run_limited(
        [] {
            const rlim_t soft = rlim_t{3} << 30;
            // Reading the limits first keeps the hard one as it was; only the soft one goes down
            // to 3 GiB.
            rlimit limit{};
            ::getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = soft;
            ::setrlimit(RLIMIT_AS, &limit);
            // The worker is asked to take 8 GiB, more than the 3 GiB it inherits, so keeping the
            // lower value is a real choice.
            shell::Managed<LiveWorkers> live{
                LiveWorkers(build_worker_launch(std::uint64_t{8} << 30))};
            // A spare worker starts without a job, which is enough to see its limits. Once taken
            // it is the test's own to end, hence the kill below.
            start_spare_worker(live);
            auto spare = live.lock()->take_spare();
            if (!spare)
                return std::string("no spare");
            // The worker sets its own limit as it starts: until then it has the one inherited.
            std::string limits;
            (void)wait_for([&] {
                // The line shows the soft and the hard limit, and the wait goes on while either
                // still reads "unlimited".
                std::ifstream in("/proc/" + std::to_string(spare->pid) + "/limits");
                std::string line;
                while (std::getline(in, line))
                    if (line.starts_with("Max address space"))
                        limits = line;
                return limits.find("unlimited") == std::string::npos;
            });
            ::kill(spare->pid, SIGKILL);
            return limits;
        },
        ChildLimits{0, std::chrono::seconds(30)});
    ASSERT_TRUE(outcome.finished) << outcome.describe();
    // 3 << 30 is 3221225472. The space searched for after it keeps a longer number with the same
    // beginning from matching.
    const std::string soft = std::to_string(std::uint64_t{3} << 30);
    EXPECT_NE(outcome.output.find(soft + " "), std::string::npos) << outcome.output;
}

// A worker path that is not absolute would be looked up from the working folder.
TEST(Worker, AWorkerPathThatIsNotAbsoluteIsRefused) {
    TempDir dir;
    write_file(dir / "notes.txt", "hello");
    // The path leads to the real worker, so the refusal can only be about its form and not about a
    // program that is missing.
    const auto relative = std::filesystem::relative(binary_dir() / worker_program_name,
                                                    std::filesystem::current_path());
    ASSERT_TRUE(relative.is_relative());
    shell::Managed<LiveWorkers> live{LiveWorkers({relative, 0})};
    const ItemResult result = run_in_worker(
        live, {conversion("html", FileFamily::document), {dir / "notes.txt"}, {}, {}});
    EXPECT_EQ(result.error,
              "Could not start the work: the program's own folder could not be found.");
    EXPECT_EQ(file_names_in(dir.path()), std::vector<std::string>{"notes.txt"});
}

TEST(Worker, QuitStopsAWorkingRunAndTakesBackItsOutputs) {
    AppFixture fixture;
    auto& app = *fixture.shell.app;
    const auto sound = fixture.dir / "sound.wav";
    write_wav(sound);
    HangingFfmpeg ffmpeg;
    auto run = app.pool().spawn(
        [&] { return run_item(app, conversion("mp3", FileFamily::audio), {sound}, {}); });
    const pid_t converter = ffmpeg.await_run();
    // The names are copied before quitting, because the list of live workers is empty afterwards
    // and the path is still needed to see that the file has gone. They are polled for, as the
    // program may hear of a name a little after FFmpeg starts.
    std::vector<ReservedName> reserved;
    ASSERT_TRUE(wait_for([&] {
        reserved = app.state<LiveWorkers>().lock()->reserved();
        return reserved.size() == 1;
    }));
    ASSERT_TRUE(std::filesystem::exists(reserved[0].path()));

    on_tray_menu(app, "quit");
    // The worker and its output are checked without waiting, so quit must have dealt with both by
    // the time it returns. Only FFmpeg's end is given time.
    EXPECT_EQ(fixture.shell.backend->quit_code, 0);
    EXPECT_TRUE(app.state<LiveWorkers>().lock()->empty());
    EXPECT_FALSE(std::filesystem::exists(reserved[0].path()));
    EXPECT_TRUE(wait_for([&] { return process_gone(converter); })) << "FFmpeg was left running";
    EXPECT_TRUE(run.get().failed());
}

// Once quitting has begun a run fails at once and starts no worker.
TEST(Worker, QuittingRefusesNewRuns) {
    AppFixture fixture;
    auto& app = *fixture.shell.app;
    const auto notes = fixture.dir / "notes.txt";
    write_file(notes, "hello");
    on_tray_menu(app, "quit");
    const ItemResult result = run_item(app, conversion("html", FileFamily::document), {notes}, {});
    EXPECT_EQ(result.error, "Could not start the work: Orbel is quitting.");
    EXPECT_TRUE(app.state<LiveWorkers>().lock()->empty());
    // A refused run must not leave a spare worker waiting either, as nobody would be there to end
    // it.
    EXPECT_FALSE(app.state<LiveWorkers>().lock()->has_spare());
    EXPECT_FALSE(std::filesystem::exists(fixture.dir / "notes.html"));
}

// A logout sends SIGTERM: the program quits as from the tray, and nothing of the run stays. In a
// child, whose signals the main loop may keep.
TEST(Worker, ATerminationSignalQuitsAsQuitDoes) {
    const auto outcome = run_limited(
        [] {
            AppFixture fixture;
            auto& app = *fixture.shell.app;
            const auto sound = fixture.dir / "sound.wav";
            write_wav(sound);
            HangingFfmpeg ffmpeg;
            auto run = app.pool().spawn(
                [&] { return run_item(app, conversion("mp3", FileFamily::audio), {sound}, {}); });
            const pid_t converter = ffmpeg.await_run();
            std::vector<ReservedName> reserved;
            if (!wait_for([&] {
                    reserved = app.state<LiveWorkers>().lock()->reserved();
                    return reserved.size() == 1;
                }))
                return std::string("no name reserved");

            // This has to come before the signal is raised: the default action of SIGTERM would
            // end the child on the spot.
            quit_on_termination_signals(app);
            ::raise(SIGTERM);
            std::string seen = wait_for([&] {
                // The quit is carried out by the main loop, which nothing else turns in this test.
                // FALSE keeps the call from blocking, so the time limit of wait_for still holds.
                g_main_context_iteration(nullptr, FALSE);
                return fixture.shell.backend->quit_code == 0;
            })
                                   ? "quit"
                                   : "went on";
            seen += app.state<LiveWorkers>().lock()->empty() ? ", no worker" : ", a worker left";
            seen += std::filesystem::exists(reserved[0].path()) ? ", output left" : ", no output";
            seen +=
                wait_for([&] { return process_gone(converter); }) ? ", no FFmpeg" : ", FFmpeg left";
            seen += run.get().failed() ? ", the run failed" : ", the run finished";
            // One more run is tried after the quit, and its refusal closes the report. The parent
            // then compares every step at once, and a mismatch shows which one went wrong.
            return seen + ", " +
                   run_item(app, conversion("mp3", FileFamily::audio), {sound}, {})
                       .error.value_or("a new run started");
        },
        ChildLimits{0, std::chrono::seconds(60)});
    ASSERT_TRUE(outcome.finished) << outcome.describe();
    EXPECT_EQ(outcome.output,
              "quit, no worker, no output, no FFmpeg, the run failed, Could not start the work: "
              "Orbel is quitting.");
}

}  // namespace
}  // namespace orbel::test
