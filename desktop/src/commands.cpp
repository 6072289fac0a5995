/*
 * Reads the arguments of a page's command call, looks the command up in one static table, and runs
 * its body. dispatch_command finds the entry, checks the calling page's origin, then invokes the
 * entry directly or as a task on the async runtime. The entry's reader pulls values through
 * Params, which remembers its first failure; the body runs when none was recorded. Bodies answer
 * through call.answer, and several hand that responder on, so the answer can come after the body
 * has returned.
 */
#include "commands.h"

#include <algorithm>
#include <exception>

#include "agent.h"
#include "bridge.h"
#include "host/ipc.h"
#include "core/serve.h"
#include "oauth.h"
#include "states.h"
#include "updater.h"
#include "core/worker_pool.h"

namespace brimvale {

using nlohmann::json;

// ---- reading parameters ----

void Params::fail(const std::string& name, const std::string& why) {
  // Keeps the first failure, so a later read cannot replace it. A missing id for tool_reply gives
  // "invalid args `id` for command `tool_reply`: ..." followed by the reason.
  if (!error_) error_ = "invalid args `" + name + "` for command `" + call_.name + "`: " + why;
}

// The pointer refers into call_.args, so it holds only while those arguments stay unchanged.
// Arguments that are not a JSON object behave as if the key were missing.
const json* Params::find(const std::string& name) const {
  auto it = call_.args.find(name);
  return it == call_.args.end() ? nullptr : &*it;
}

std::string Params::text(const std::string& name) {
  if (failed()) return {};
  const json* v = find(name);
  if (!v || v->is_null()) {
    fail(name, "command " + call_.name + " missing required key " + name);
    return {};
  }
  if (!v->is_string()) {
    fail(name, "invalid type: expected a string");
    return {};
  }
  return v->get<std::string>();
}

std::optional<std::string> Params::optional_text(const std::string& name) {
  if (failed()) return std::nullopt;
  const json* v = find(name);
  // Absent and null both mean no value and leave the error unset, unlike in text().
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) {
    fail(name, "invalid type: expected a string or null");
    return std::nullopt;
  }
  return v->get<std::string>();
}

std::uint64_t Params::u64(const std::string& name) {
  if (failed()) return 0;
  const json* v = find(name);
  if (!v || v->is_null()) {
    fail(name, "command " + call_.name + " missing required key " + name);
  } else if (v->is_number_unsigned()) {
    // The unsigned test has to come first, because is_number_integer is also true for unsigned
    // values: 18446744073709551615 read as int64 would come out negative and be refused.
    return v->get<std::uint64_t>();
  } else if (v->is_number_integer()) {
    // A signed JSON number can still hold a value such as 5, which converts unchanged, while -1
    // fails. A fraction such as 1.0 is stored as a float and falls to the last branch.
    if (v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
    fail(name, "invalid value: a negative number, expected u64");
  } else {
    fail(name, "invalid type: expected a whole number from 0 to 18446744073709551615");
  }
  return 0;
}

json Params::any(const std::string& name) {
  if (failed()) return nullptr;
  const json* v = find(name);
  if (!v) {
    fail(name, "command " + call_.name + " missing required key " + name);
    // Null is also a legal argument here, so failed() is what tells a missing key from a null that
    // was passed.
    return nullptr;
  }
  return *v;
}

// ---- bodies ----

namespace {

// Turns a Status into the page's answer: success resolves with null, failure rejects with the
// error text.
void answer_status(host::CommandCall& call, const Status& status) {
  if (status) call.answer.resolve(nullptr);
  else call.answer.reject(status.error());
}

void claude_ask(host::Application& app, host::CommandCall& call, std::shared_ptr<Bridge>& bridge,
                std::shared_ptr<Running>& running, std::string& project, std::string& text,
                std::optional<std::string>& resume) {
  answer_status(call, start_claude(app, *bridge, *running, project, text, resume));
}

void claude_stop(host::Application& app, host::CommandCall& call, std::shared_ptr<Running>& running) {
  stop_claude(app, *running);
  call.answer.resolve(nullptr);
}

void claude_status_body(host::Application&, host::CommandCall& call) { call.answer.resolve(claude_status()); }

void tool_reply(host::Application&, host::CommandCall& call, std::shared_ptr<Bridge>& bridge, std::uint64_t& id,
                json& result) {
  // The parameters are references into the tuple that command() built for this call, so the JSON
  // can be moved out instead of copied.
  deliver_tool_reply(*bridge->waiting, id, std::move(result));
  call.answer.resolve(nullptr);
}

void app_version(host::Application& app, host::CommandCall& call) { call.answer.resolve(app.version()); }

void close_window(host::Application&, host::CommandCall& call, std::shared_ptr<host::Window>& window) {
  // The flag is raised before the window goes, so code that reads it during the teardown already
  // sees true.
  READY_TO_CLOSE.store(true);
  // Destroying raises no close request, so the handshake is not entered again.
  if (window) window->destroy();
  // Resolved even when the call carried no window.
  call.answer.resolve(nullptr);
}

void stay_open_body(host::Application&, host::CommandCall& call) {
  stay_open();
  call.answer.resolve(nullptr);
}

void update_check(host::Application& app, host::CommandCall& call, std::shared_ptr<PendingUpdate>& pending) {
  // The responder is passed on, so answering the call is left to the updater; resolving here as
  // well would answer twice.
  updater::update_check(app, *pending, call.answer);
}

void update_install(host::Application& app, host::CommandCall& call, std::shared_ptr<PendingUpdate>& pending) {
  updater::update_install(app, *pending, call.answer);
}

// Works in two stages: starting the sign-in reports its failure straight away, and the wait for
// the token then moves to the blocking pool with its own copy of the responder.
void social_sign_in_body(host::Application&, host::CommandCall& call, std::string& provider, std::string& domain) {
  auto started = begin_social_sign_in(provider, domain, host::open_url_external);
  if (!started) return call.answer.reject(started.error());
  // The wait may last minutes: it answers the call from the blocking pool and
  // holds no runtime thread meanwhile.
  auto wait = std::make_shared<SignInWait>(std::move(*started));
  // Copied because the job can outlive this function, and with it the reference to call.
  host::Responder answer = call.answer;
  // The wait sits behind a shared pointer so the job stays copyable even if the wait itself can
  // only be moved.
  blocking_pool().submit([wait, answer]() mutable {
    try {
      // Moves the wait's contents out, so the job must run no more than once.
      auto token = callback_server_task(std::move(*wait));
      if (token) answer.resolve(*token);
      else answer.reject(token.error());
    } catch (const std::exception& e) {
      // Without this the exception would leave the job and the page's promise would stay pending.
      answer.reject(std::string("The sign-in wait failed: ") + e.what());
    }
  });
}

void social_sign_in_cancel(host::Application&, host::CommandCall& call) {
  // Advances the shared counter and answers this cancel call alone; the social_sign_in call is
  // still answered by its own job.
  SIGN_IN_GENERATION.fetch_add(1);
  call.answer.resolve(nullptr);
}

// Reader for commands without parameters: the empty tuple makes command() call the body with just
// app and call.
const auto NONE = [](Params&) { return std::tuple{}; };

}  // namespace

// The table is built on first use and never changed afterwards, so pointers to its entries stay
// valid for the life of the program. find_command and the async tasks rely on that.
const std::vector<CommandEntry>& own_commands() {
  static const std::vector<CommandEntry> table{
      command("claude_ask", Runs::at_once,
              [](Params& p) {
                // Braces make the reads run left to right, so when both project and text are
                // missing the rejection names project. The tuple's order must match the body's
                // parameters.
                return std::tuple{p.state<Bridge>("bridge"), p.state<Running>("running"), p.text("project"),
                                  p.text("text"), p.optional_text("resume")};
              },
              claude_ask),
      command("claude_stop", Runs::at_once, [](Params& p) { return std::tuple{p.state<Running>("running")}; },
              claude_stop),
      command("claude_status", Runs::at_once, NONE, claude_status_body),
      command("tool_reply", Runs::at_once,
              [](Params& p) { return std::tuple{p.state<Bridge>("bridge"), p.u64("id"), p.any("result")}; },
              tool_reply),
      command("app_version", Runs::at_once, NONE, app_version),
      command("close_window", Runs::at_once, [](Params& p) { return std::tuple{p.window()}; }, close_window),
      command("stay_open", Runs::at_once, NONE, stay_open_body),
      command("update_check", Runs::async, [](Params& p) { return std::tuple{p.state<PendingUpdate>("pending")}; },
              update_check),
      command("update_install", Runs::async,
              [](Params& p) { return std::tuple{p.state<PendingUpdate>("pending")}; }, update_install),
      command("social_sign_in", Runs::async,
              [](Params& p) { return std::tuple{p.text("provider"), p.text("domain")}; }, social_sign_in_body),
      command("social_sign_in_cancel", Runs::at_once, NONE, social_sign_in_cancel),
  };
  return table;
}

const CommandEntry* find_command(std::string_view name) {
  const auto& table = own_commands();
  auto it = std::find_if(table.begin(), table.end(), [&](const CommandEntry& e) { return e.name == name; });
  return it == table.end() ? nullptr : &*it;
}

bool dispatch_command(host::Application& app, host::CommandCall& call) {
  const CommandEntry* entry = find_command(call.name);
  // False leaves the call unanswered for the host to handle. From here on the function returns
  // true, even for a refusal, because the call is answered here or by the task.
  if (!entry) return false;
  // The own commands answer only the app's own pages.
  if (!host::is_app_origin(call.page_url)) {
    call.answer.reject("The command " + call.name + " is refused: the page is not one of Brimvale's own.");
    return true;
  }
  if (entry->runs == Runs::at_once) {
    // The body runs on the caller's thread before this function returns, so a slow one would hold
    // that thread up.
    entry->invoke(app, call);
    return true;
  }
  host::Application* handle = &app;
  // The task copies call, since the caller's reference may end before the task runs. The
  // application is held by plain pointer and must outlive the task.
  async_runtime().submit([handle, entry, call]() mutable {
    try {
      entry->invoke(*handle, call);
    } catch (const std::exception& e) {
      call.answer.reject(std::string("The command failed: ") + e.what());
    }
  });
  return true;
}

}  // namespace brimvale
