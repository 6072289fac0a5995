#pragma once
// One page message `{id, cmd, args, nonce}` from the web view to its answer:
// parsed without throwing, refused unless it carries this run's nonce and
// comes from a page of the app's own origin, then routed to a host command
// (by the access rules) or to the application's command handler. Every
// message with a usable id gets exactly one answer.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/context.h"
#include "host/host.h"
#include "core/result.h"

namespace brimvale::host {

inline constexpr std::size_t MAX_PAGE_MESSAGE_BYTES = 64 * 1024 * 1024;

struct PageMessage {
  std::uint64_t id = 0;
  std::string cmd;
  nlohmann::json args = nlohmann::json::object();
  std::string nonce;
};

// Parses a message text; an error text when it is not one. `id` is set
// whenever the text had a usable id, even if something else was wrong.
Result<PageMessage> parse_page_message(std::string_view text, std::uint64_t* id = nullptr);

// Opens `url` with the system's default handler (or BRIMVALE_OPENER); an
// error text when it could not be started. Implemented by the backend.
Status open_url_external(const std::string& url);

// Handles one message from the page at `page_url` in `window`. `send_script`
// is called (from any thread) with the script that settles the call.
void route_page_message(Application& app, const AppContext& context, const CommandHandler& handler,
                        const std::shared_ptr<Window>& window, const std::string& page_url,
                        const std::string& nonce, std::string_view text,
                        std::function<void(std::string)> send_script);

}  // namespace brimvale::host
