#pragma once
// The desktop side's own commands in one table. Each entry names a command,
// says whether it runs at once on the event loop's thread or as a task of the
// async runtime, reads its parameters, and runs its body. Dispatch finds a
// command only through the table, and so does the rule that own commands
// answer only the app's own pages: a command is named in exactly one place.
//
// Adding a command is one entry:
//
//   command("name", Runs::at_once,
//           [](Params& p) { return std::tuple{p.state<Bridge>("bridge"), p.text("project")}; },
//           body)
//
// where `body(app, call, bridge, project)` answers `call.answer` exactly once.
// The reader lists the parameters in the order they are read; the first one
// that is missing, ill-typed or (for a state) not registered becomes the
// call's rejection, and the body does not run.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/host.h"

namespace brimvale {

// Reads a command's parameters from its call. Page arguments come from the
// call's arguments object by name; injected values (the calling window, a
// registered state) from the host. After the first failure every read gives
// an empty value and the first failure's text is kept.
class Params {
 public:
  Params(host::Application& app, host::CommandCall& call) : app_(app), call_(call) {}

  // A text argument; missing, null or another type is an error.
  std::string text(const std::string& name);
  // A text argument that may be absent or null (none).
  std::optional<std::string> optional_text(const std::string& name);
  // A whole number from 0 to 2^64 - 1; fractions, negatives and texts are errors.
  std::uint64_t u64(const std::string& name);
  // Any JSON value, null included; only a missing argument is an error.
  nlohmann::json any(const std::string& name);
  // The registered state of type T; an error when it is not registered yet.
  template <typename T>
  std::shared_ptr<T> state(const std::string& name) {
    auto s = app_.template managed_state<T>();
    if (!s) fail(name, "state not managed for field `" + name + "`");
    return s;
  }
  // The window the call came from (may be null).
  std::shared_ptr<host::Window> window() { return call_.window; }

  bool failed() const { return error_.has_value(); }
  const std::string& error() const { return *error_; }

 private:
  void fail(const std::string& name, const std::string& why);
  const nlohmann::json* find(const std::string& name) const;
  host::Application& app_;
  host::CommandCall& call_;
  std::optional<std::string> error_;
};

enum class Runs { at_once, async };

struct CommandEntry {
  std::string_view name;
  Runs runs = Runs::at_once;
  // Reads the parameters and runs the body; the call is answered exactly once.
  std::function<void(host::Application&, host::CommandCall&)> invoke;
};

// One table entry from a reader (Params& → a tuple of the parameters) and a
// body (app, call, parameters...).
template <typename Read, typename Body>
CommandEntry command(std::string_view name, Runs runs, Read read, Body body) {
  return {name, runs, [read, body](host::Application& app, host::CommandCall& call) {
            Params p(app, call);
            auto args = read(p);
            if (p.failed()) return call.answer.reject(p.error());
            std::apply([&](auto&... a) { body(app, call, a...); }, args);
          }};
}

// The ten own commands.
const std::vector<CommandEntry>& own_commands();

// The entry named exactly `name` (case-sensitive), or null.
const CommandEntry* find_command(std::string_view name);

// The command handler: false for any name that is not in the table (the host
// then rejects the call); otherwise the call is answered exactly once, at once
// or from the async runtime. Own commands answer only the app's own pages.
bool dispatch_command(host::Application& app, host::CommandCall& call);

}  // namespace brimvale
