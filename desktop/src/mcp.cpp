// The MCP server mode: argument scan, the line loop on standard input and
// the handling of each request. Tools live in the page; this side only
// relays them, apart from `permission_prompt`, which Claude Code calls to ask
// the person and which becomes a permission question to the page.
#include "mcp.h"

#include <algorithm>
#include <array>
#include <exception>
#include <iostream>

#include "json_raw.h"
#include "platform/env.h"
#include "platform/net.h"
#include "core/text.h"

namespace brimvale {

namespace {

constexpr const char* CLASSIC_VERSIONS[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

constexpr std::string_view INSTRUCTIONS =
    "Brimvale is a design tool for Flutter apps. You are working in the person's open project "
    "through these tools; they watch the canvas change as you go, and every edit you make is on "
    "their undo history like one of their own.\n"
    "\n"
    "You can do everything the person can do by hand:\n"
    "- Canvas: get_design gives the tree of sections, screens and elements with their ids; "
    "get_element shows one element exactly as it is stored. create_screen, create_section, "
    "add_elements, update_element, move_element, duplicate_elements and delete_elements build "
    "and change the design. make_component turns an element into a component; place instances "
    "of it with add_elements. set_interaction sets what a tap does, search_icons finds icons, "
    "focus shows the person an element on the canvas.\n"
    "- Design tokens: edit_color with a value per theme, edit_theme, set_color_role for the "
    "Material ColorScheme roles, edit_text_style.\n"
    "- Data: edit_model, edit_enum, edit_mock_data, edit_provider for API providers, their "
    "endpoints and the base URL, and get_data to see all of it.\n"
    "- Project: comments to read and answer the person's notes, rename_project, undo, and "
    "export_code for the Flutter code.\n"
    "\n"
    "Pages: a project has pages, separate canvases, each for a phone or for the web. get_design "
    "shows only the open page and lists the others; switch pages or add one with the page tool. "
    "Phone app screens go on a phone page and website screens on a web page, never mixed. Every project starts "
    "with \"Phone\" and \"Web\"; add a page only when the person asks for one or none fits.\n"
    "\n"
    "Web screens are a desktop monitor: create_screen makes them 1920x1080 on a web page. Design "
    "for that size \u2014 the type scale, content width, image sizes and spacing of a real 1920px "
    "website \u2014 not a phone layout blown up. Make side space with a section that spans the "
    "screen (width \"fill\", with its background, align \"center\") holding a fixed-width content "
    "container, not with large side paddings.\n"
    "\n"
    "The person's projects: list_projects, create_project, open_project, pin_project and "
    "delete_project (the person always confirms a delete). Opening a project happens when your "
    "turn ends and ends this conversation \u2014 each project has its own \u2014 so do it last. "
    "On the dashboard only these project tools are available.\n"
    "\n"
    "How to work:\n"
    "- Start with get_design (and get_data when tokens or data matter) unless you already know "
    "the project from this conversation; look again, because the person edits between turns.\n"
    "- Build a new screen in one create_screen call with its nested children, rather than an "
    "empty screen filled element by element; add to an existing screen with add_elements.\n"
    "- Layout is automatic: columns, rows and wraps place their children with gap and padding, "
    "and children fill the parent's width. Only stacks, sections and the bare canvas use x/y; "
    "do not position children of a column or row by hand.\n"
    "- Prefer the project's colour variables (\"var:<name>\") and text styles over raw values, "
    "and create them when a design needs a system, so a theme change reaches every screen.\n"
    "- Names follow the editor's rules because they become code: screens and sections in "
    "snake_case, colour variables and text styles in camelCase, models and enums in PascalCase, "
    "model fields in snake_case.\n"
    "- Mock data drives the design: bind text, images and colours to fields, show elements only "
    "while a condition holds, repeat a container's children for each list item, and route taps "
    "by data. Data comes from a mock set or from an API provider; screens that show real app "
    "data bind to the provider. Make mock sets large and varied enough that lists, empty states "
    "and long names show up in the design.\n"
    "- Turn repeated UI into components with make_component and place instances; edit the master "
    "to change them all, and use edit_component to rename or detach.\n"
    "- Write realistic copy that fits the product and its audience; never use lorem ipsum.\n"
    "- Check your work: create_screen, add_elements, update_element and move_element report "
    "layout and contrast issues on the screen they changed, and check_design checks any screen. "
    "Fix every issue before you finish, then run check_design once more on each screen you "
    "touched.\n"
    "- When a request is vague, make a clear, reasonable design and say briefly what you made "
    "rather than asking first; the person can always undo.\n"
    "- Every tool returns ok and a summary. When ok is false, read the summary, fix the call and "
    "try again once; then tell the person what did not work.\n"
    "\n"
    "Skills: do all design with the ui-ux-pro-max skill, which Brimvale makes sure is installed. "
    "Load it before any work that changes how the app looks and follow it for every design "
    "decision; its Flutter stack guidance fits, since Brimvale exports Flutter. Deliver its "
    "recommendations as design through these tools \u2014 colour variables with light and dark "
    "values, text styles, then screens \u2014 not as HTML or code files.\n"
    "\n"
    "Wireframes: when the person asks for wireframes, make low-fidelity greyscale screens "
    "(grey boxes, placeholder images, real labels) in a section of their own, and put the finished "
    "design in another section, so the person can compare the two side by side.\n"
    "\n"
    "Your other tools (shell, files, web) work as they do in the person's terminal. Anything "
    "that needs permission asks the person in Brimvale's Claude panel; then wait for their answer, "
    "and when they refuse, do not try the same thing another way \u2014 say what you needed "
    "and why.\n";

json server_info() {
  return json{{"name", "brimvale"}, {"title", "Brimvale"}, {"version", BRIMVALE_VERSION}};
}

json permission_tool() {
  return json{
      {"name", "permission_prompt"},
      {"title", "Ask the person"},
      {"description", "Used by Claude Code itself to ask the person for permission. Never call it directly."},
      {"inputSchema",
       {{"type", "object"},
        {"properties",
         {{"tool_name", {{"type", "string"}}},
          {"input", {{"type", "object"}}},
          {"tool_use_id", {{"type", "string"}}}}},
        {"required", json::array({"tool_name", "input"})}}}};
}

json supported_versions() {
  json list = json::array({STATELESS_VERSION});
  for (const char* v : CLASSIC_VERSIONS) list.push_back(v);
  return list;
}

// Built member by member: brace lists copy every value they hold, and this
// runs for every tool call.
json text_result(const json& value) {
  json item = json::object();
  item["text"] = compact(value);
  item["type"] = "text";
  json content = json::array();
  content.push_back(std::move(item));
  json result = json::object();
  result["content"] = std::move(content);
  return result;
}

const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

json success(const json& id, json result) {
  json reply = json::object();
  reply["id"] = id;
  reply["jsonrpc"] = "2.0";
  reply["result"] = std::move(result);
  return reply;
}

// The permission answer in the form Claude Code expects from its
// permission-prompt tool.
json permission_answer(const json& reply, const json& arguments) {
  const json* behavior = member(reply, "behavior");
  if (behavior && behavior->is_string() && *behavior == "allow") {
    const json* input = member(arguments, "input");
    return json{{"behavior", "allow"}, {"updatedInput", input ? *input : json::object()}};
  }
  const json* chosen = member(reply, "message");
  if (!chosen) chosen = member(reply, "summary");
  std::string message = chosen && chosen->is_string() ? chosen->get<std::string>() : "The person denied this.";
  return json{{"behavior", "deny"}, {"message", message}};
}

// The result of a design tool's call, from the page's answer.
json tool_result(const json& reply) {
  const json* ok = member(reply, "ok");
  json result = text_result(reply);
  result["isError"] = !(ok && ok->is_boolean() && ok->get<bool>());
  return result;
}

json tools_call(McpSession& session, const json& id, const json& params) {
  const json* name = member(params, "name");
  if (!name || !name->is_string()) return jsonrpc_error(id, -32602, "tools/call needs a name");
  const json* given = member(params, "arguments");
  if (given && given->is_null()) given = nullptr;
  if (given && !given->is_object()) return jsonrpc_error(id, -32602, "arguments must be an object");
  static const json NO_ARGUMENTS = json::object();
  const json& arguments = given ? *given : NO_ARGUMENTS;
  const std::string& tool = name->get_ref<const std::string&>();
  json request = json::object();
  request["arguments"] = arguments;
  if (tool == "permission_prompt") {
    request["method"] = "permission";
    json reply = call_app(session, std::move(request));
    return text_result(permission_answer(reply, arguments));
  }
  request["method"] = "call";
  request["name"] = tool;
  return tool_result(call_app(session, std::move(request)));
}

enum class InputLine { line, too_long, end };

// One line of standard input, without its line feed (and one carriage
// return before it), into `line`; `end` at the end of input. A line longer
// than `max` bytes is `too_long`: the rest of it is read and dropped, so it
// never holds more than `max` + 1 bytes.
InputLine read_input_line(std::istream& in, std::string& line, std::size_t max) {
  line.clear();
  std::streambuf* buf = in.rdbuf();
  bool any = false;
  bool too_long = false;
  for (;;) {
    int c = buf ? buf->sbumpc() : std::char_traits<char>::eof();
    if (c == std::char_traits<char>::eof()) break;  // a last line without a line feed still counts
    any = true;
    if (c == '\n') break;
    if (too_long) continue;
    // One byte past `max` is kept for a carriage return that the line feed may follow.
    if (line.size() > max) {
      too_long = true;
      line.clear();
      line.shrink_to_fit();
      continue;
    }
    line.push_back(static_cast<char>(c));
  }
  if (!any) return InputLine::end;
  if (!too_long && line.size() > max && line.back() != '\r') too_long = true;
  if (too_long) {
    line.clear();
    return InputLine::too_long;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return InputLine::line;
}

// The members named in `keys`, by position; false when a name comes twice
// or any name is escaped (it may be one of them: the full reader decides).
template <std::size_t N>
bool pick_members(const std::vector<PlainMember>& members, const std::array<std::string_view, N>& keys,
                  std::array<std::optional<std::string_view>, N>& found) {
  for (const PlainMember& m : members) {
    if (m.key_escaped) return false;
    for (std::size_t k = 0; k < N; ++k) {
      if (m.key != keys[k]) continue;
      if (found[k]) return false;
      found[k] = m.value;
    }
  }
  return true;
}

// Appends `text` as the body of a JSON string, for a text that is compact
// JSON: it holds no raw control characters, so only quotes and backslashes
// need escaping.
void append_escaped_json(std::string& out, std::string_view text) {
  for (std::size_t at; (at = text.find_first_of("\"\\")) != std::string_view::npos;) {
    out.append(text.substr(0, at));
    out += '\\';
    out += text[at];
    text.remove_prefix(at + 1);
  }
  out.append(text);
}

// A call of a design tool whose line and page answer are in the plain form
// (json_raw.h), as nearly every call is: relayed and answered from their
// texts without reading them into values, in the very bytes the general
// path writes. nullopt, with nothing sent, for any other line.
std::optional<std::string> answer_plain_tool_call(McpSession& session, std::string_view line) {
  if (!session.initialized) return std::nullopt;
  auto top = plain_object(line);
  if (!top) return std::nullopt;
  std::array<std::optional<std::string_view>, 3> message;  // id, method, params
  if (!pick_members(*top, std::array<std::string_view, 3>{"id", "method", "params"}, message)) return std::nullopt;
  const auto& [id, method, params] = message;
  // A text or an integer id goes back as written, as answer_line writes it.
  if (!id || !(id->front() == '"' || id->front() == '-' || (id->front() >= '0' && id->front() <= '9')))
    return std::nullopt;
  if (method != R"("tools/call")" || !params || params->front() != '{') return std::nullopt;
  auto members = plain_object(*params);
  if (!members) return std::nullopt;
  std::array<std::optional<std::string_view>, 3> call;  // name, arguments, _meta
  if (!pick_members(*members, std::array<std::string_view, 3>{"name", "arguments", "_meta"}, call)) return std::nullopt;
  const auto& [name, given, meta] = call;
  // The stateless form, and the permission tool, take the general path.
  if (meta || !name || name->front() != '"' || plain_value(*name) != true || name == R"("permission_prompt")")
    return std::nullopt;
  std::optional<std::string> arguments;
  if (!given || given == "null") arguments = "{}";
  else if (given->front() == '{') arguments = plain_compact(*given);
  if (!arguments) return std::nullopt;

  // Members in the order compact() writes them.
  std::string request = R"({"arguments":)";
  request += *arguments;
  request += R"(,"method":"call","name":)";
  request += *name;
  request += R"(,"token":)";
  request += compact(json(session.token));
  request += "}\n";
  BridgeClient::Reply reply = session.bridge.call_line(request);

  if (reply.value) {
    // An answer the plain form does not cover: the general path's result.
    json answer = success(nullptr, tool_result(*reply.value));
    return compact_with_raw_member(answer, "id", *id);
  }
  // Its compact text is what the general path would write for it.
  std::optional<std::string> text = plain_value(reply.text) == true ? std::optional(std::move(reply.text))
                                                                    : plain_compact(reply.text);
  if (!text) {
    json answer = success(nullptr, tool_result(json::parse(reply.text)));
    return compact_with_raw_member(answer, "id", *id);
  }
  bool ok = false;
  if (text->front() == '{') {
    std::array<std::optional<std::string_view>, 1> found;
    auto reply_members = plain_object(*text);
    ok = reply_members && pick_members(*reply_members, std::array<std::string_view, 1>{"ok"}, found) &&
         found[0] == "true";
  }
  std::string out = R"({"id":)";
  out += *id;
  out += R"(,"jsonrpc":"2.0","result":{"content":[{"text":")";
  append_escaped_json(out, *text);
  out += R"(","type":"text"}],"isError":)";
  out += ok ? "false" : "true";
  out += "}}";
  return out;
}

// `reply` as a line under the id as `line` wrote it: read as a value, an
// integer beyond 64 bits would come back as a different number.
std::string with_written_id(const json& reply, std::string_view line) {
  std::optional<std::string> raw_id = raw_member(line, "id");
  return raw_id ? compact_with_raw_member(reply, "id", *raw_id) : compact(reply);
}

// The reply line to one input line (without its line feed), or nullopt for
// messages that get none.
std::optional<std::string> answer_line(McpSession& session, std::string_view line) {
  if (std::optional<std::string> reply = answer_plain_tool_call(session, line)) return reply;
  std::string error;
  std::optional<json> message = parse_json_line(line, error);
  if (!message) return compact(jsonrpc_error(nullptr, -32700, "parse error: " + error));
  if (message->is_array()) return compact(jsonrpc_error(nullptr, -32600, "batches are not supported"));
  if (!message->is_object()) return std::nullopt;
  const json* method = member(*message, "method");
  const json* id = member(*message, "id");
  if (!method || !method->is_string() || !id) return std::nullopt;  // notifications included
  static const json NO_PARAMS = json::object();
  const json* params = member(*message, "params");
  json reply = handle_mcp_request(session, *id, method->get_ref<const std::string&>(), params ? *params : NO_PARAMS);
  return with_written_id(reply, line);
}

// The reply to a line whose handling threw: an internal error under the
// request's id as it was written, so the request still gets its one answer;
// nothing for a notification or anything else that gets no answer.
std::optional<std::string> answer_failure(McpSession& session, std::string_view line, const std::string& what) {
  // The relay may have stopped between a request and its reply: the next
  // call starts on a fresh connection rather than read a stale reply.
  session.bridge.close();
  std::string error;
  std::optional<json> message = parse_json_line(line, error);
  if (!message || !message->is_object()) return std::nullopt;
  const json* method = member(*message, "method");
  const json* id = member(*message, "id");
  if (!method || !method->is_string() || !id) return std::nullopt;
  return with_written_id(jsonrpc_error(*id, -32603, "internal error: " + what), line);
}

}  // namespace

std::optional<McpArguments> parse_mcp_arguments(const std::vector<std::string>& args,
                                                const std::optional<std::string>& env_token) {
  auto value_after = [&](const char* flag) -> std::optional<std::string> {
    auto it = std::find(args.begin(), args.end(), flag);
    if (it == args.end() || it + 1 == args.end()) return std::nullopt;
    return *(it + 1);
  };
  auto port_text = value_after("--port");
  auto token = value_after("--token");
  if (!token) token = env_token;
  if (!port_text || !token) return std::nullopt;

  std::string_view digits = *port_text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  unsigned long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return McpArguments{static_cast<std::uint16_t>(value), *token};
}

std::string_view mcp_instructions() { return INSTRUCTIONS; }

json jsonrpc_error(const json& id, int code, const std::string& message, const std::optional<json>& data) {
  json error{{"code", code}, {"message", message}};
  if (data) error["data"] = *data;
  return json{{"error", std::move(error)}, {"id", id}, {"jsonrpc", "2.0"}};
}

json call_app(McpSession& session, json request) { return session.bridge.call(std::move(request)); }

json handle_mcp_request(McpSession& session, const json& id, const std::string& method, const json& params) {
  if (method == "initialize") {
    std::string version = DEFAULT_CLASSIC_VERSION;
    if (const json* asked = member(params, "protocolVersion"); asked && asked->is_string()) {
      for (const char* v : CLASSIC_VERSIONS)
        if (*asked == v) version = v;
    }
    session.initialized = true;
    return success(id, json{{"capabilities", {{"tools", json::object()}}},
                            {"instructions", std::string(INSTRUCTIONS)},
                            {"protocolVersion", version},
                            {"serverInfo", server_info()}});
  }

  bool stateless = false;
  const json* meta = member(params, "_meta");
  if (const json* asked = meta ? member(*meta, PROTOCOL_VERSION_KEY) : nullptr; asked && asked->is_string()) {
    if (*asked != STATELESS_VERSION) {
      return jsonrpc_error(id, -32022, "Unsupported protocol version",
                           json{{"requested", *asked}, {"supported", supported_versions()}});
    }
    stateless = true;
  } else if (!session.initialized && method != "ping") {
    return jsonrpc_error(id, -32602,
                         "missing _meta[\"io.modelcontextprotocol/protocolVersion\"], or open with initialize");
  }

  json result;
  // The tool list comes from whichever page is open, so a client of the
  // stateless form must not reuse it.
  bool uncacheable = false;
  if (method == "ping") {
    result = json::object();
  } else if (method == "tools/list") {
    json reply = call_app(session, json{{"method", "list"}});
    const json* tools = member(reply, "tools");
    if (!tools || !tools->is_array()) {
      const json* summary = member(reply, "summary");
      return jsonrpc_error(id, -32603,
                           summary && summary->is_string() ? summary->get<std::string>()
                                                           : "the editor did not list its tools");
    }
    json list = *tools;
    list.push_back(permission_tool());
    result = json{{"tools", std::move(list)}};
    uncacheable = true;
  } else if (method == "tools/call") {
    json reply = tools_call(session, id, params);
    if (reply.contains("error")) return reply;
    result = std::move(reply);
  } else if (method == "server/discover" && stateless) {
    result = json{{"capabilities", {{"tools", json::object()}}},
                  {"instructions", std::string(INSTRUCTIONS)},
                  {"supportedVersions", json::array({STATELESS_VERSION})}};
    uncacheable = true;
  } else {
    return jsonrpc_error(id, -32601, "method not found: " + method);
  }

  if (stateless) {
    result["resultType"] = "complete";
    result["_meta"] = json{{SERVER_INFO_KEY, server_info()}};
    if (uncacheable) {
      result["ttlMs"] = 0;
      result["cacheScope"] = "private";
    }
  }
  return success(id, std::move(result));
}

int run_mcp_server(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                   std::ostream& err, const McpOptions& options) {
  auto parsed = parse_mcp_arguments(args, options.env_token);
  if (!parsed) {
    err << MCP_USAGE << '\n';
    err.flush();
    return 2;
  }
  McpSession session(parsed->port, parsed->token, options.bridge);

  std::string line;
  for (;;) {
    InputLine got = read_input_line(in, line, options.max_line);
    if (got == InputLine::end) break;
    if (got == InputLine::too_long) {
      out << compact(jsonrpc_error(nullptr, -32600,
                                   "message too long: a line may hold at most " + std::to_string(options.max_line) +
                                       " bytes"))
          << '\n';
      out.flush();
      if (!out) break;
      continue;
    }
    if (!valid_utf8(line)) {
      err << "brimvale mcp: standard input is not valid UTF-8; stopping\n";
      err.flush();
      break;
    }
    if (is_blank(line)) continue;
    // One request's failure is its own: it is answered as such and the
    // next one is served.
    std::optional<std::string> reply;
    try {
      reply = answer_line(session, line);
    } catch (const std::exception& e) {
      reply = answer_failure(session, line, e.what());
    } catch (...) {
      reply = answer_failure(session, line, "unknown failure");
    }
    if (!reply) continue;
    out << *reply << '\n';
    out.flush();
    if (!out) break;
  }
  session.bridge.close();
  return 0;
}

int mcp_main(const std::vector<std::string>& args_after_mcp) {
  // Claude Code may close our output first; that ends the loop, not the process.
  platform::ignore_broken_pipe();
  std::ios::sync_with_stdio(false);
  McpOptions options;
  options.env_token = platform::get_env(MCP_TOKEN_ENV);
  return run_mcp_server(args_after_mcp, std::cin, std::cout, std::cerr, options);
}

}  // namespace brimvale
