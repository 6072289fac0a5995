/*
 * Takes a page's JSON message through parsing, nonce and origin checks to either a built-in plugin
 * command or the application's handler. Results travel back through a Responder that turns the
 * first settlement into a script for the page. Copies of that Responder share one state, so a
 * later rejection is harmless once a command has answered.
 */
#include "host/ipc.h"

#include "core/page_api.h"
#include "core/serve.h"

namespace brimvale::host {

using nlohmann::json;

Result<PageMessage> parse_page_message(std::string_view text, std::uint64_t* id_out) {
  if (text.size() > MAX_PAGE_MESSAGE_BYTES) return Error{"The message is too large."};
  // With exceptions turned off, malformed text yields a discarded value, which the next line
  // tests.
  json doc = json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Error{"The message is not a JSON object."};
  PageMessage msg;
  auto id = doc.find("id");
  // Negative and fractional numbers fail this test too, since the parser stores only non-negative
  // integers as unsigned.
  if (id == doc.end() || !id->is_number_unsigned()) return Error{"The message has no call id."};
  msg.id = id->get<std::uint64_t>();
  // Reported before the remaining checks, so that a later error can still be sent to the waiting
  // call.
  if (id_out) *id_out = msg.id;
  auto nonce = doc.find("nonce");
  if (nonce != doc.end() && nonce->is_string()) msg.nonce = nonce->get<std::string>();
  auto cmd = doc.find("cmd");
  if (cmd == doc.end() || !cmd->is_string()) return Error{"The message names no command."};
  msg.cmd = cmd->get<std::string>();
  auto args = doc.find("args");
  // Missing or null arguments leave the default empty object, so handlers can rely on getting an
  // object.
  if (args != doc.end() && !args->is_null()) {
    if (!args->is_object()) return Error{"The arguments of " + msg.cmd + " must be an object."};
    msg.args = std::move(*args);
  }
  return msg;
}

namespace {

// Host commands this host implements; the access rules decide who may call them.
bool run_host_command(Application& app, const AppContext& context, const std::string& cmd, const json& args,
                      Responder& answer) {
  // A true return means the command was known and answered, even if by a rejection. False leaves
  // the answer unsettled for the caller to reject.
  if (cmd == "plugin:app|version") {
    answer.resolve(context.package.version);
  } else if (cmd == "plugin:app|name") {
    answer.resolve(context.package.name);
  } else if (cmd == "plugin:app|identifier") {
    answer.resolve(context.identifier);
  } else if (cmd == "plugin:opener|open_url") {
    auto url = args.find("url");
    if (url == args.end() || !url->is_string()) {
      answer.reject("invalid args `url` for command `open_url`: expected a string");
    } else if (!context.access.opener_allows(url->get<std::string>())) {
      answer.reject("Not allowed to open url " + url->get<std::string>());
    } else if (Status opened = open_url_external(url->get<std::string>()); !opened) {
      answer.reject(opened.error());
    } else {
      answer.resolve(nullptr);
    }
  } else {
    (void)app;
    return false;
  }
  return true;
}

}  // namespace

void route_page_message(Application& app, const AppContext& context, const CommandHandler& handler,
                        const std::shared_ptr<Window>& window, const std::string& page_url,
                        const std::string& nonce, std::string_view text,
                        std::function<void(std::string)> send_script) {
  // 0 stands for no id, so a message that carries id 0 is dropped without an answer as well.
  std::uint64_t id = 0;
  auto parsed = parse_page_message(text, &id);
  // Without an id there is nobody to answer; without the nonce the sender is
  // not our page API, so it gets nothing either.
  if (id == 0) return;
  // Parse errors have no message to compare, hence the test of `parsed` first.
  if (parsed && parsed->nonce != nonce) return;
  Responder answer([id, send = std::move(send_script)](bool ok, const json& value) {
    send(settle_script(id, ok, value));
  });
  if (!parsed) {
    answer.reject(parsed.error());
    return;
  }
  PageMessage& msg = *parsed;
  bool local = is_app_origin(page_url);
  if (!local) {
    answer.reject("The command " + msg.cmd + " is refused: the page is not one of Brimvale's own.");
    return;
  }
  // Matches the prefix only. These names never reach the application's handler, even when no host
  // command fits.
  if (msg.cmd.rfind("plugin:", 0) == 0) {
    std::string label = window ? window->label() : std::string();
    if (!context.access.allows(msg.cmd, label, local)) {
      answer.reject(msg.cmd + " not allowed. Command not found");
      return;
    }
    if (!run_host_command(app, context, msg.cmd, msg.args, answer))
      answer.reject("command " + msg.cmd + " not found");
    return;
  }
  // The name is copied because the error texts below still need it. The handler may keep a copy of
  // the answer and settle it after returning.
  CommandCall call{msg.cmd, std::move(msg.args), page_url, window, answer};
  bool handled = false;
  try {
    // An empty handler counts as not knowing the command.
    handled = handler && handler(app, call);
  } catch (const std::exception& e) {
    answer.reject(std::string("The command ") + msg.cmd + " failed: " + e.what());
    return;
  }
  if (!handled) answer.reject("command " + msg.cmd + " not found");
}

}  // namespace brimvale::host
