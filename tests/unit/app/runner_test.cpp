// The item runner against the real core: status while working, the move procedure, refusing a
// tool without its values, overlapping runs and a run that faults.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "app/runner.hpp"
#include "app_fixture.hpp"
#include "desktop_session.hpp"
#include "file_manager_stand_in.hpp"

namespace orbel::test {
namespace {

using json = nlohmann::ordered_json;
using Paths = std::vector<std::filesystem::path>;
using test::DesktopSession;
using test::FileManagerStandIn;

// Without a "format" entry the item names a tool by its id; the conversion tests build their own
// object with one.
json item(const std::string& id, const std::string& title) {
    return {{"id", id}, {"title", title}};
}

// Goes through the shell's perform_item command, so the answer is the JSON a caller receives;
// tests of the wheel's path call run_item directly instead.
Result<json> perform(AppFixture& fixture, const json& what, json values = json::array()) {
    return fixture.shell.call("perform_item", {{"item", what}, {"promptValues", values}});
}

// Answers the folder picker with `folder` (or cancels without one).
void pick(AppFixture& fixture, std::optional<std::filesystem::path> folder) {
    fixture.shell.backend->dialog_answer =
        folder ? shell::DialogPaths(Paths{*folder}) : shell::DialogPaths();
}

// The dialog handler is called in the middle of the run, so the checks inside it see the state
// while the move is still waiting for a folder.
TEST(Runner, ShowsTheRunningStatusAndKeepsTheOldErrorUntilTheRunEnds) {
    AppFixture fixture;
    fixture.core()->files = {fixture.dir / "a.txt"};
    fixture.core()->error = "earlier failure";
    // Guards the checks in the handler: if the picker never opened they would be skipped silently,
    // and the assertion on this flag catches that.
    bool seen = false;
    fixture.shell.backend->dialog_handler = [&](const shell::DialogOptions& options,
                                                shell::DialogDone done) {
        EXPECT_TRUE(options.directory);
        auto core = fixture.core();
        EXPECT_TRUE(core->busy);
        EXPECT_EQ(core->status, "Move…");
        EXPECT_EQ(core->error, "earlier failure");
        seen = true;
        // No paths means the user cancelled, which ends the run as a failure and replaces the
        // earlier error.
        done(std::nullopt);
    };
    auto answer = perform(fixture, item("move", "Move"));
    ASSERT_TRUE(seen);
    EXPECT_EQ((*answer)["error"], "Move cancelled.");
    EXPECT_FALSE(fixture.core()->busy);
    EXPECT_EQ(fixture.core()->status, "Failed");
    EXPECT_EQ(fixture.core()->error, "Move cancelled.");

    // With the handler gone, the folder set by pick answers the second run. The source file is
    // created only now because the cancelled run never got as far as moving it.
    fixture.shell.backend->dialog_handler = nullptr;
    write_file(fixture.dir / "a.txt", "a");
    std::filesystem::create_directory(fixture.dir / "dest");
    pick(fixture, fixture.dir / "dest");
    auto moved = perform(fixture, item("move", "Move"));
    EXPECT_EQ((*moved)["status"], "Moved 1 file(s).");
    EXPECT_FALSE(fixture.core()->error.has_value()) << "a success clears the earlier error";
}

// Files move in list order: one.txt arrives, two.txt meets an existing name and ends the run, and
// three.txt is never tried.
TEST(Runner, MoveStopsAtTheFirstNameTakenInTheDestination) {
    AppFixture fixture;
    auto dest = fixture.dir / "dest";
    std::filesystem::create_directory(dest);
    for (const char* name : {"one.txt", "two.txt", "three.txt"})
        write_file(fixture.dir / name, name);
    write_file(dest / "two.txt", "already here");
    fixture.core()->files = {fixture.dir / "one.txt", fixture.dir / "two.txt",
                             fixture.dir / "three.txt"};
    pick(fixture, dest);

    auto answer = perform(fixture, item("move", "Move"));
    EXPECT_EQ((*answer)["status"], "Failed");
    EXPECT_EQ((*answer)["error"],
              (dest / "two.txt").string() + " already exists in the destination.");
    // The file already moved is neither reported nor moved back: outputs is empty although one.txt
    // now sits in the destination.
    EXPECT_EQ((*answer)["outputs"], json::array());
    EXPECT_TRUE(std::filesystem::exists(dest / "one.txt"));
    EXPECT_EQ(read_file(dest / "two.txt"), "already here");
    EXPECT_TRUE(std::filesystem::exists(fixture.dir / "two.txt"));
    EXPECT_TRUE(std::filesystem::exists(fixture.dir / "three.txt"));
}

// A folder moves like a file and counts as one, so a.txt and folder give "Moved 2 file(s)."
TEST(Runner, MoveReportsEveryNewPathOrTheSystemsError) {
    AppFixture fixture;
    auto dest = fixture.dir / "dest";
    std::filesystem::create_directory(dest);
    std::filesystem::create_directory(fixture.dir / "folder");
    write_file(fixture.dir / "a.txt", "a");
    fixture.core()->files = {fixture.dir / "a.txt", fixture.dir / "folder"};
    pick(fixture, dest);
    auto answer = perform(fixture, item("move", "Move"));
    EXPECT_EQ((*answer)["status"], "Moved 2 file(s).");
    // The outer braces hold plain strings rather than key and value pairs, so nlohmann builds an
    // array here, in the order of the source list.
    EXPECT_EQ((*answer)["outputs"], json({(dest / "a.txt").string(), (dest / "folder").string()}));
    EXPECT_TRUE(std::filesystem::is_directory(dest / "folder"));

    // This file was never created, so the rename fails with ENOENT, whose number is 2, and the
    // system's text ends up in the error.
    fixture.core()->files = {fixture.dir / "gone.txt"};
    auto failed = perform(fixture, item("move", "Move"));
    EXPECT_EQ((*failed)["error"], "Move failed: No such file or directory (os error 2)");

    // From the wheel the file list may be empty: the picker still opens.
    auto none = run_item(*fixture.shell.app, wheel_item_new("move", "Move"), {}, {});
    // The folder picked earlier answers this picker too, and moving nothing is a success with a
    // count of zero.
    EXPECT_EQ(none.status, "Moved 0 file(s).");
}

TEST(Runner, FloatFromTheWheelOnlySetsTheStatus) {
    AppFixture fixture;
    run_item_job_detached(*fixture.shell.app, wheel_item_new("float", "Float"), {"/a.png"});
    EXPECT_EQ(fixture.core()->status, "Done");
    EXPECT_FALSE(fixture.core()->busy);
    EXPECT_EQ(fixture.reloads(), 1);

    run_item_job_notify(*fixture.shell.app, wheel_item_new("float", "Float"), {"/a.png"});
    // The count is cumulative: the detached run brought it to 1, so the notifying run adds two
    // reloads of its own.
    EXPECT_EQ(fixture.reloads(), 3);
}

// The source's folder and the output folder differ, so the recorded working folder shows which one
// the terminal was given.
TEST(Runner, TerminalOpensInTheOutputFolderWhenOneIsSet) {
    AppFixture fixture;
    auto record = fixture.dir / "cwd.txt";
    auto stand_in = fixture.dir / "terminal.sh";
    // The record path is put between single quotes in the script, so it must not contain one
    // itself.
    write_file(stand_in, "#!/bin/sh\npwd > '" + record.string() + "'\n");
    std::filesystem::permissions(stand_in, std::filesystem::perms::owner_all);
    setenv("ORBEL_TERMINAL", stand_in.c_str(), 1);
    // The space, ampersand, quotes and percent sign would change the path if it were pasted
    // unquoted into a command line.
    auto outputs = fixture.dir / "out & 'odd' 100%";
    std::filesystem::create_directory(outputs);
    fixture.core()->config.output_directory = outputs.string();
    fixture.core()->files = {fixture.dir / "a.txt"};

    auto answer = perform(fixture, item("terminal", "Terminal"));
    EXPECT_EQ((*answer)["status"], "Opened terminal.sh at the destination folder.");
    // The shell creates the record before pwd writes to it: wait for the line itself.
    const auto written = [&] {
        std::error_code missing;
        // The error_code overload reports a record that does not exist yet instead of throwing, so
        // polling can start before the script has run.
        const auto size = std::filesystem::file_size(record, missing);
        return !missing && size > 0;
    };
    // Waits at most 200 times 25 ms, about five seconds, and then lets the comparison below fail
    // if nothing was written.
    for (int i = 0; i < 200 && !written(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(read_file(record), outputs.string() + "\n");
    // The variable belongs to the process and would reach later tests. The checks above are
    // EXPECTs, so a failed one still gets here.
    unsetenv("ORBEL_TERMINAL");
}

// Keeps both pickers open at once by storing their callbacks, then answers them one at a time to
// control which run ends first.
TEST(Runner, TwoRunsTogetherBothReportAndTheFirstToEndClearsBusy) {
    AppFixture fixture;
    std::vector<shell::DialogDone> pickers;
    fixture.shell.backend->dialog_handler = [&](const shell::DialogOptions&,
                                                shell::DialogDone done) {
        pickers.push_back(std::move(done));
    };
    auto& app = *fixture.shell.app;
    auto first = app.pool().spawn(
        [&] { return run_item(app, wheel_item_new("move", "Move"), {fixture.dir / "a.txt"}, {}); });
    // Waiting for the first picker before starting the second run fixes the order, so pickers[0]
    // belongs to first and pickers[1] to second. The runs sit on pool threads while this thread
    // pumps the main loop.
    ASSERT_TRUE(fixture.shell.backend->pump_until([&] { return pickers.size() == 1; }));
    auto second = app.pool().spawn(
        [&] { return run_item(app, wheel_item_new("move", "Move"), {fixture.dir / "b.txt"}, {}); });
    ASSERT_TRUE(fixture.shell.backend->pump_until([&] { return pickers.size() == 2; }));

    pickers[0](std::nullopt);
    EXPECT_EQ(first.get().error, "Move cancelled.");
    EXPECT_FALSE(fixture.core()->busy) << "busy is a display flag, cleared by whichever run ends";
    // Neither this folder nor b.txt exists, so the second run fails in the move itself rather than
    // by being cancelled.
    pickers[1](Paths{fixture.dir / "nowhere"});
    EXPECT_EQ(second.get().status, "Failed");
    // rfind from position 0 is a prefix test; the rest of the message is the system's own text.
    EXPECT_EQ(fixture.core()->error->rfind("Move failed: ", 0), 0u);
    EXPECT_EQ(fixture.reloads(), 2);
}

TEST(Runner, AFaultInsideTheRunAnswersTheOperationCrashed) {
    AppFixture fixture;
    fixture.core()->files = {fixture.dir / "a.txt"};
    // The picker goes away without ever answering: the run's wait for it breaks.
    fixture.shell.backend->dialog_handler = [](const shell::DialogOptions&, shell::DialogDone) {};
    auto answer = perform(fixture, item("move", "Move"));
    // The crash is reported in the answer's error field, so the call itself still succeeds and the
    // caller gets a normal result.
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ((*answer)["error"], "The operation crashed.");
    EXPECT_FALSE(fixture.core()->busy);
    EXPECT_GE(fixture.reloads(), 1);
}

// The "format" entry is what turns the item into a conversion. On success error is null, and the
// core shows the same status as the answer.
TEST(Runner, AnItemWithAFormatConvertsBesideTheSource) {
    AppFixture fixture;
    write_file(fixture.dir / "notes.txt", "hello");
    fixture.core()->files = {fixture.dir / "notes.txt"};
    json html = {{"id", "html"},
                 {"title", "HTML"},
                 {"format", {{"id", "html"}, {"title", "HTML"}, {"family", "document"}}}};
    auto answer = perform(fixture, html);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_TRUE((*answer)["error"].is_null()) << answer->dump();
    ASSERT_EQ((*answer)["outputs"].size(), 1u);
    EXPECT_TRUE(std::filesystem::exists((*answer)["outputs"][0].get<std::string>()));
    EXPECT_EQ(fixture.core()->status, (*answer)["status"]);
}

TEST(Runner, RevealsTheOutputsOfASuccessfulConversionOnlyWhenAsked) {
    FileManagerStandIn file_manager(DesktopSession::get().bus_address());
    AppFixture fixture;
    write_file(fixture.dir / "notes.txt", "hello");
    const json html = {{"id", "html"},
                       {"title", "HTML"},
                       {"format", {{"id", "html"}, {"title", "HTML"}, {"family", "document"}}}};
    fixture.core()->config.reveal_after_conversion = true;

    fixture.core()->files = {fixture.dir / "notes.txt"};
    auto converted = perform(fixture, html);
    ASSERT_TRUE(converted.ok()) << converted.error();
    ASSERT_EQ((*converted)["outputs"].size(), 1u) << converted->dump();
    g_autofree char* uri =
        g_filename_to_uri((*converted)["outputs"][0].get<std::string>().c_str(), nullptr, nullptr);
    ASSERT_EQ(file_manager.calls().size(), 1u);
    EXPECT_EQ(file_manager.calls()[0].uris, std::vector<std::string>{uri});

    fixture.core()->files = {fixture.dir / "missing.txt"};
    auto failed = perform(fixture, html);
    EXPECT_EQ((*failed)["status"], "Failed");
    EXPECT_EQ(file_manager.calls().size(), 1u) << "a failed conversion reveals nothing";

    fixture.core()->config.reveal_after_conversion = false;
    fixture.core()->files = {fixture.dir / "notes.txt"};
    auto unrevealed = perform(fixture, html);
    EXPECT_EQ((*unrevealed)["outputs"].size(), 1u);
    EXPECT_EQ(file_manager.calls().size(), 1u) << "the setting is off";
}

// The file does not exist, yet the error is about options: missing values are noticed before the
// file is looked at.
TEST(Runner, AToolThatAsksForValuesRefusesToRunWithout) {
    AppFixture fixture;
    auto& app = *fixture.shell.app;
    const Paths files{fixture.dir / "missing.png"};
    for (const char* id : {"resize", "cropImage", "trimMedia", "snapshots", "videoSpeed",
                           "organizePDF", "audioChannels"}) {
        auto result = run_item(app, wheel_item_new(id, id), files, {});
        EXPECT_EQ(result.error, "This tool needs options. Run it from the Orbel window.") << id;
    }
    auto rotated = run_item(app, wheel_item_new("rotate", "Rotate"), files, {});
    // Only the options message is ruled out here, since rotating a missing file may fail for
    // another reason.
    EXPECT_NE(rotated.error, "This tool needs options. Run it from the Orbel window.");

    auto prompt = fixture.shell.call("prompt_spec", {{"id", "resize"}});
    ASSERT_TRUE(prompt.ok());
    EXPECT_TRUE(prompt->contains("labels"));
    // prompt_spec agrees with the refusals: resize has a form with labels, while rotate answers
    // null because it asks for nothing.
    EXPECT_TRUE(fixture.shell.call("prompt_spec", {{"id", "rotate"}})->is_null());
}

// Values pass through untouched: the spaces around the folder stay, and a quality of 1.7 is
// neither clamped nor rounded. An unset folder stays unset instead of becoming an empty path.
TEST(Runner, ConvertOptionsCopyTheSettingsAsStored) {
    Config config;
    EXPECT_FALSE(convert_options(config).output_directory.has_value());
    config.output_directory = " /out ";
    config.quality = 1.7;
    config.preserve_metadata = false;
    auto options = convert_options(config);
    EXPECT_EQ(options.output_directory, std::filesystem::path(" /out "));
    EXPECT_EQ(options.quality, 1.7);
    EXPECT_FALSE(options.preserve_metadata);
}

}  // namespace
}  // namespace orbel::test
