// The window shell's platform-free core over a recording backend: commands and their
// rejections, events across threads, shared state, dialogs, windows and the blocking pool.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "fake_backend.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/command_args.hpp"

namespace orbel::test {
namespace {

using json = nlohmann::ordered_json;
using shell::App;
using shell::Invocation;

// The page name follows from the label: "main" gives the page "main.html". The label must not be
// null, because std::string is built from it.
shell::WindowConfig window_config(const char* label) {
    shell::WindowConfig config;
    config.label = label;
    config.page = std::string(label) + ".html";
    return config;
}

// The hook's return value says whether it claims the command, and the answer travels separately
// through the responder. Returning false leaves the call to be rejected as unknown, while
// returning true promises an answer that may come later, from another thread.
shell::AppHooks echo_commands() {
    shell::AppHooks hooks;
    hooks.dialogs = true;
    hooks.commands = [](App& app, Invocation& call) {
        if (call.command == "echo") {
            call.responder.resolve(shell::Json(call.args));
            return true;
        }
        if (call.command == "later") {
            // The responder is copied into the closure, because the hook just borrows the call and
            // returns before the pool's run has to be finished. Holding a reference to the call
            // here could outlive it.
            app.pool().spawn_detached([r = call.responder] { r.resolve(42); }, nullptr);
            return true;
        }
        if (call.command == "silent")
            return true;  // never answers
        return false;
    };
    return hooks;
}

TEST(ShellCommands, AnswersRejectsAndNeverLeavesACallHanging) {
    FakeShell shell(echo_commands());
    auto echoed = shell.call("echo", {{"paths", {"a"}}});
    ASSERT_TRUE(echoed.ok());
    EXPECT_EQ(*echoed, json({{"paths", {"a"}}}));

    auto later = shell.call("later");
    ASSERT_TRUE(later.ok()) << later.error();
    EXPECT_EQ(*later, 42);

    // The hook returns false for this name, so the rejection comes from the shell and quotes the
    // command as it was sent.
    auto unknown = shell.call("nope");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), "Unknown command \"nope\".");

    // The hook claims this call and then drops it. The caller still gets an error that names the
    // command, so a forgotten answer cannot keep a page waiting.
    auto silent = shell.call("silent");
    ASSERT_FALSE(silent.ok());
    EXPECT_NE(silent.error().find("silent"), std::string::npos);

    // Here {1, 2} becomes a JSON array where named arguments are expected. The echo hook would
    // resolve whatever it was given, so the error shows that the message is refused before the
    // hook answers.
    auto bad_args = shell.post({{"kind", "invoke"}, {"command", "echo"}, {"args", {1, 2}}});
    ASSERT_FALSE(bad_args.ok());
    EXPECT_NE(bad_args.error().find("echo"), std::string::npos);

    EXPECT_FALSE(shell.post({{"kind", "other"}}).ok());
}

TEST(ShellCommands, ArgumentReadersNameCommandKeyAndReason) {
    struct Case {
        const char* args;
        const char* key;
        bool ok;
    };
    // An index must be a JSON integer of zero or more. The JSON type decides, not the numeric
    // value: 1.0 is parsed as a floating-point number and "1" as a string, so both fail. A missing
    // key is an error too, not a default of 0.
    const Case index_cases[] = {
        {R"({"index": 3})", "index", true},
        {R"({"index": -1})", "index", false},
        {R"({"index": 1.0})", "index", false},
        {R"({"index": "1"})", "index", false},
        {R"({})", "index", false},
    };
    for (const auto& c : index_cases) {
        auto args = nlohmann::json::parse(c.args);
        auto read = shell::CommandArgs("wheel_commit", args).index(c.key);
        EXPECT_EQ(read.ok(), c.ok) << c.args;
        if (!read.ok()) {
            EXPECT_NE(read.error().find("wheel_commit"), std::string::npos) << read.error();
            EXPECT_NE(read.error().find("\"index\""), std::string::npos) << read.error();
        }
    }
    // A delta may be negative but must fit a signed 64-bit integer. 9223372036854775807 is the
    // largest such value. One more is parsed as an unsigned number and has to be refused, since
    // converting it would wrap to a negative delta.
    const Case delta_cases[] = {
        {R"({"delta": -4})", "delta", true},
        {R"({"delta": 9223372036854775807})", "delta", true},
        {R"({"delta": 9223372036854775808})", "delta", false},
        {R"({"delta": 1.5})", "delta", false},
    };
    for (const auto& c : delta_cases) {
        auto args = nlohmann::json::parse(c.args);
        EXPECT_EQ(shell::CommandArgs("wheel_page", args).integer(c.key).ok(), c.ok) << c.args;
    }
    auto paths = nlohmann::json::parse(R"({"good": ["a", "b"], "mixed": ["a", 1], "flat": "a"})");
    shell::CommandArgs reader("set_files", paths);
    EXPECT_EQ(reader.paths("good")->size(), 2u);
    // Positions count from zero: in ["a", 1] the number 1 is the second element, reported at
    // position 1. One wrong element fails the whole list, so no partial list of paths comes back.
    EXPECT_EQ(reader.paths("mixed").error(),
              "Command set_files: argument \"mixed\" must be an array of strings, found the "
              "number 1 at position 1.");
    EXPECT_FALSE(reader.paths("flat").ok());
    EXPECT_EQ(reader.paths("missing").error(),
              "Command set_files: argument \"missing\" is missing.");
}

TEST(ShellEvents, NativeListenersRunOnTheEmittingThreadAndPagesOnTheMainThread) {
    FakeShell shell;
    ASSERT_TRUE(shell.app->create_window(window_config("main")).ok());
    ASSERT_TRUE(shell.app->create_window(window_config("wheel")).ok());

    // The listener writes this on the emitting thread and the test reads it after join, which
    // orders the two accesses without a lock.
    std::thread::id heard_on;
    shell.app->listen("orbel://sample",
                      [&](const shell::Json&) { heard_on = std::this_thread::get_id(); });
    std::thread emitter([&] { (void)shell.app->emit("orbel://sample", {{"x", 1}}); });
    // The id has to be taken before join. Afterwards get_id gives the default id, which is also
    // what heard_on holds if the listener never ran, so the comparison would pass for the wrong
    // reason.
    auto emitter_id = emitter.get_id();
    emitter.join();
    EXPECT_EQ(heard_on, emitter_id);
    // Pumping runs whatever waits for the main thread, so the empty list that follows means
    // nothing was sent, not that a delivery is still queued.
    shell.backend->pump();
    EXPECT_TRUE(shell.backend->page_events().empty()) << "no page listens to samples";

    // The listen message is posted as the wheel page, which subscribes that page alone. Both
    // windows exist, yet the next emit reaches one of them.
    ASSERT_TRUE(shell.post({{"kind", "listen"}, {"event", "orbel://sample"}}, "wheel").ok());
    std::thread([&] { (void)shell.app->emit("orbel://sample", {{"x", 2}}); }).join();
    EXPECT_TRUE(shell.backend->page_events().empty()) << "pages hear events on the main thread";
    shell.backend->pump();
    auto heard = shell.backend->page_events();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].window, "wheel");
    EXPECT_EQ(heard[0].payload, json({{"x", 2}}));

    // The recorded scripts pile up over the test. Clearing them leaves just the targeted event to
    // be counted below.
    shell.backend->scripts.clear();
    // No page has asked for this event and nothing is pumped afterwards, yet it arrives: a
    // targeted emit needs no subscription, and from this thread it is delivered at once.
    ASSERT_TRUE(shell.app->emit_to("main", "state:changed", nullptr).ok());
    auto events = shell.backend->page_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].window, "main");
    EXPECT_EQ(events[0].event, "state:changed");
    EXPECT_TRUE(events[0].payload.is_null());
    EXPECT_FALSE(shell.app->emit_to("nowhere", "state:changed", nullptr).ok());
}

TEST(ShellState, RegisteredOnceAndFoundByType) {
    FakeShell shell;
    struct Counter {
        int value = 0;
    };
    // Asking for a type before it is registered throws instead of making a default value, so state
    // must be managed before anything reads it.
    EXPECT_THROW(shell.app->state<Counter>(), shell::ShellFault);
    EXPECT_TRUE(shell.app->manage(Counter{1}));
    // The second registration is refused and the first value stays. The increment below then gives
    // 1 + 1 = 2, where a replaced counter would give 3.
    EXPECT_FALSE(shell.app->manage(Counter{2}));
    // The guard from lock() is a temporary that ends with this statement, so the next line can
    // lock the same state again.
    shell.app->state<Counter>().lock()->value += 1;
    EXPECT_EQ(shell.app->state<Counter>().lock()->value, 2);
}

TEST(ShellDialogs, PageChooserAnswersInTheShapeAsked) {
    FakeShell shell(echo_commands());
    auto open = [&](json options) {
        return shell.post({{"kind", "dialog"}, {"options", options}});
    };

    // An empty optional stands for a cancelled chooser. The page receives null, not an empty
    // array, even when it asked for several files.
    shell.backend->dialog_answer = std::nullopt;
    EXPECT_EQ(*open({{"multiple", true}}), nullptr);

    // The backend gives the same two paths to both questions below. With "multiple" the page gets
    // an array of both; without it, a plain string holding the first path.
    shell.backend->dialog_answer = std::vector<std::filesystem::path>{"/a b/x.png", "/y.txt"};
    EXPECT_EQ(*open({{"multiple", true}, {"title", "Choose files for Orbel"}}),
              json({"/a b/x.png", "/y.txt"}));
    EXPECT_EQ(shell.backend->dialogs.back().title, "Choose files for Orbel");
    EXPECT_EQ(*open({{"directory", true}}), "/a b/x.png");
    EXPECT_TRUE(shell.backend->dialogs.back().directory);

    // An option of the wrong type is an error, so the string "yes" is not read as true.
    EXPECT_FALSE(open({{"multiple", "yes"}}).ok());
}

TEST(ShellDialogs, BlockingChooserFromAWorkerWaitsForTheMainThread) {
    FakeShell shell;
    shell.backend->dialog_answer = std::vector<std::filesystem::path>{"/dest"};
    auto picked = shell.app->pool().spawn([&] {
        shell::DialogOptions folder;
        folder.directory = true;
        return shell.app->open_dialog_blocking(folder);
    });
    // The worker blocks until the dialog has run on the main thread, which is this one. Calling
    // get() straight away would leave both waiting for each other, so the loop pumps and polls the
    // future with a zero wait until it is ready.
    ASSERT_TRUE(shell.backend->pump_until(
        [&] { return picked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    auto paths = picked.get();
    ASSERT_TRUE(paths.has_value());
    EXPECT_EQ(paths->front(), "/dest");
}

TEST(ShellWindows, OperationsOffTheMainThreadWaitForIt) {
    shell::AppHooks hooks;
    hooks.window_events = [](const shell::Window& window, shell::WindowEvent& event) {
        if (window.label() == "main" && event.kind == shell::WindowEventKind::close_requested)
            event.prevent_close = true;
    };
    FakeShell shell(hooks);
    ASSERT_TRUE(shell.app->create_window(window_config("main")).ok());
    // A label identifies one window, so a second window with a label in use is refused.
    EXPECT_FALSE(shell.app->create_window(window_config("main")).ok());
    EXPECT_FALSE(shell.app->window("wheel").has_value());

    // The thread finishes before anything is pumped, so success here means the hide was queued,
    // not carried out. The operation is recorded once the main thread pumps.
    std::thread([&] { EXPECT_TRUE(shell.app->window("main")->hide().ok()); }).join();
    EXPECT_TRUE(shell.backend->ops.empty());
    shell.backend->pump();
    ASSERT_EQ(shell.backend->ops.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<shell::window_op::Hide>(shell.backend->ops[0].second));

    // The result tells the backend whether to stop the close, and comes from the prevent_close
    // flag set by the hook. It does not remove the window; window_destroyed does that, and the
    // label is then no longer found.
    EXPECT_TRUE(shell.backend->host().close_requested("main"));
    EXPECT_FALSE(shell.backend->host().close_requested("other"));
    shell.backend->host().window_destroyed("main");
    EXPECT_FALSE(shell.app->window("main").has_value());
}

TEST(BlockingPool, RunsNeverWaitForEachOther) {
    shell::BlockingPool pool;
    std::promise<void> second_started;
    // A shared future can be copied into the closure, which a plain std::future cannot.
    auto second_seen = second_started.get_future().share();
    // The first run can only end once the second has started: a pool that queued the second
    // behind the first would never finish.
    auto first = pool.spawn([second_seen] {
        // The wait is bounded, so a pool running one task at a time makes this false after 20
        // seconds instead of hanging the test.
        return second_seen.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    });
    auto second = pool.spawn([&] { second_started.set_value(); });
    second.get();
    EXPECT_TRUE(first.get());
}

TEST(BlockingPool, AnAwaitedRunsFaultReachesItsAwaiter) {
    shell::BlockingPool pool;
    auto run = pool.spawn([]() -> int { throw std::runtime_error("broken"); });
    EXPECT_THROW(run.get(), std::runtime_error);

    std::promise<std::string> fault;
    // A detached run has no future to carry its exception, so the fault goes to the handler as an
    // exception_ptr. The handler refers to the local promise, and the final get() waits for it
    // before that promise goes out of scope.
    pool.spawn_detached([] { throw std::runtime_error("detached"); },
                        [&](std::exception_ptr error) {
                            try {
                                std::rethrow_exception(error);
                            } catch (const std::exception& e) {
                                fault.set_value(e.what());
                            }
                        });
    EXPECT_EQ(fault.get_future().get(), "detached");
}

TEST(BridgeProtocol, DeliveryScriptsCarryEscapedJson) {
    // The payload is written into the script as JSON, so a quote and a line break inside the text
    // become escape sequences and cannot end the string literal early. The file drop below passes
    // a bare array of paths, without the event name and payload wrapper.
    auto script = shell::event_script("state:changed", {{"text", "</script>\"\n"}});
    EXPECT_EQ(script,
              "window.__orbelDeliver(\"event\",{\"event\":\"state:changed\",\"payload\":"
              "{\"text\":\"</script>\\\"\\n\"}});");
    EXPECT_EQ(shell::file_drop_script({"/a/\"q\".png"}),
              "window.__orbelDeliver(\"drop\",[\"/a/\\\"q\\\".png\"]);");
}

}  // namespace
}  // namespace orbel::test
