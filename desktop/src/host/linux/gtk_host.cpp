// The Linux backend of the host: one GTK window holding one WebKitGTK web
// view, the app's own origin served from the asset table through the
// `brimvale` scheme, the page API injected at document start, page messages
// routed through the portable core, and a navigation guard that keeps the
// view on its own origin.
//
// Threading: every GTK and WebKit call happens on the main thread. Other
// threads reach it through run_on_main, which queues an idle callback.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "core/context.h"
#include "host/host.h"
#include "host/ipc.h"
#include "host/linux/downloads.h"
#include "host/linux/gobject_ptr.h"
#include "core/page_api.h"
#include "core/serve.h"
#include "host/linux/gpu_probe.h"
#include "host/page_load.h"
#include "host/rendering.h"
#include "platform/env.h"
#include "core/token.h"

namespace brimvale::host {

namespace {

using linux_backend::GBytesPtr;
using linux_backend::GCharPtr;
using linux_backend::GObjectPtr;
using linux_backend::GOwned;
using UserScriptPtr = GOwned<WebKitUserScript, webkit_user_script_unref>;
using ApplicationInfoPtr = GOwned<WebKitApplicationInfo, webkit_application_info_unref>;

constexpr const char* MESSAGE_HANDLER = "brimvale";
// WebKit writes local storage to disk on a timer of about a second; the loop
// runs this long after the window is gone so the page's last writes land.
constexpr guint STORAGE_FLUSH_GRACE_MS = 1300;
// The page's transport: the handler object is taken once, at injection.
constexpr const char* POST_JS =
    "((handler) => (text) => handler.postMessage(text))(window.webkit.messageHandlers.brimvale)";

class GtkHostApp;

class GtkHostWindow : public Window {
 public:
  GtkHostWindow(GtkHostApp& app, std::string label) : app_(app), label_(std::move(label)) {}

  std::string label() const override { return label_; }
  bool has_web_view() const override { return alive.load() && view != nullptr; }
  bool evaluate(const std::string& script) override;
  void destroy() override;

  // Main thread only.
  GtkWidget* widget = nullptr;
  WebKitWebView* view = nullptr;
  bool web_process_alive = true;
  PageLoad page;
  std::atomic<bool> alive{true};

 private:
  GtkHostApp& app_;
  std::string label_;
};

class GtkHostApp : public Application {
 public:
  GtkHostApp(Builder builder, const AppContext& context, RunOptions options)
      : builder_(std::move(builder)), context_(context), options_(options), nonce_(random_token(platform::current_process_id())) {}

  bool emit(const std::string& event, const nlohmann::json& payload) override {
    return send_event(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  bool emit_ordered(const std::string& event, const nlohmann::ordered_json& payload) override {
    return send_event(event, payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  }
  std::shared_ptr<Window> get_window(const std::string& label) override {
    if (window_ && window_->alive.load() && window_->label() == label) return window_;
    return nullptr;
  }
  void run_on_main(std::function<void()> fn) override {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* f = static_cast<std::function<void()>*>(data);
          try {
            (*f)();
          } catch (const std::exception& e) {
            std::fprintf(stderr, "brimvale: %s\n", e.what());
          }
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }
  void run_after(std::chrono::milliseconds delay, std::function<void()> fn) override;
  std::string version() const override { return context_.package.version; }
  std::string service_url() const override { return context_.service_url; }

  Status run();

  // Signal handlers (main thread).
  void on_scheme_request(WebKitURISchemeRequest* request);
  void on_script_message(WebKitJavascriptResult* result);
  gboolean on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  gboolean on_delete_event();
  void on_destroy();
  void on_download_started(WebKitDownload* download);
  void on_automation_started(WebKitAutomationSession* session);
  WebKitWebView* on_automation_create_view();

 private:
  bool send_event(const std::string& event, std::string payload_json) {
    if (!window_ || !window_->alive.load()) return false;
    std::shared_ptr<GtkHostWindow> w = window_;
    std::string script = event_script(event, payload_json);
    run_on_main([w, script = std::move(script)] { w->evaluate(script); });
    return true;
  }
  void fire_window_event(WindowEventKind kind, WindowEvent& event) {
    event.kind = kind;
    for (auto& hook : builder_.window_event_hooks) hook(*this, *window_, event);
  }
  WebKitWebContext* make_web_context();
  // Drops the timers that have not fired, then runs the exit stops.
  void shut_down();

  struct Timer {
    GtkHostApp* app;
    guint id = 0;
    std::function<void()> fn;
  };

  Builder builder_;
  const AppContext& context_;
  RunOptions options_;
  std::string nonce_;
  std::shared_ptr<GtkHostWindow> window_;
  bool view_handed_to_automation_ = false;
  std::set<guint> timers_;  // pending run_after sources; main thread only
};

void GtkHostApp::run_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  auto* timer = new Timer{this, 0, std::move(fn)};
  guint ms = static_cast<guint>(std::max<std::chrono::milliseconds::rep>(0, delay.count()));
  timer->id = g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) -> gboolean {
        auto* t = static_cast<Timer*>(data);
        t->app->timers_.erase(t->id);
        try {
          t->fn();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "brimvale: %s\n", e.what());
        }
        return G_SOURCE_REMOVE;
      },
      timer, [](gpointer data) { delete static_cast<Timer*>(data); });
  timers_.insert(timer->id);
}

void GtkHostApp::shut_down() {
  std::set<guint> pending;
  pending.swap(timers_);
  for (guint id : pending) g_source_remove(id);
  run_exit_stops();
}

bool GtkHostWindow::evaluate(const std::string& script) {
  if (!alive.load() || !view || !web_process_alive || !takes_scripts(page)) return false;
  const gchar* uri = webkit_web_view_get_uri(view);
  if (!uri || !is_app_origin(uri)) return false;
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return true;
}

void GtkHostWindow::destroy() {
  auto self = std::static_pointer_cast<GtkHostWindow>(shared_from_this());
  app_.run_on_main([self] {
    if (self->alive.load() && self->widget) gtk_widget_destroy(self->widget);
  });
}

void GtkHostApp::on_scheme_request(WebKitURISchemeRequest* request) {
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  ServedAsset served = serve_app_request(*context_.assets, uri ? uri : "");
  if (served.status == 200 && context_.service_url != BRIMVALE_SERVICE_URL &&
      app_request_path(uri ? uri : "") == std::optional<std::string>("/app-config.js"))
    served.body = page_config_with_service(served.body, context_.service_url);
  // The stream and the response take their own references; ours go at scope exit.
  GBytesPtr bytes(g_bytes_new(served.body.data(), served.body.size()));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(served.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(served.status),
                                        served.status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response.get(), served.content_type.c_str());
  // The page's fetch sees headers only when they are given as headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", served.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void GtkHostApp::on_script_message(WebKitJavascriptResult* result) {
  if (!window_ || !window_->alive.load() || !window_->view) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!value || !jsc_value_is_string(value)) return;
  GCharPtr text(jsc_value_to_string(value));
  std::string message = text ? text.get() : "";
  const gchar* uri = webkit_web_view_get_uri(window_->view);
  std::shared_ptr<GtkHostWindow> w = window_;
  route_page_message(*this, context_, builder_.command_handler, w, uri ? uri : "", nonce_, message,
                     [this, w](std::string script) {
                       // Late answers after the window is gone are dropped.
                       run_on_main([w, script = std::move(script)] { w->evaluate(script); });
                     });
}

// Start-up measurements and the navigation tests watch these lines on
// standard error; only printed when BRIMVALE_TRACE_LOAD is set.
void trace_navigation(const char* what, const std::string& uri) {
  if (platform::get_env("BRIMVALE_TRACE_LOAD")) std::fprintf(stderr, "brimvale: %s %s\n", what, uri.c_str());
}

gboolean GtkHostApp::on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // the default handles downloads
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No second web view, ever.
    trace_navigation("refused", uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // No about:blank or srcdoc: a frame's first empty document needs no
  // navigation, and the window itself must never show one.
  if (is_app_origin(uri) || uri.rfind("data:", 0) == 0) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // The page makes blob addresses only to hand files to the person: save
  // them, never show one in place of the app.
  if (uri.rfind("blob:" + std::string(APP_ORIGIN) + "/", 0) == 0) {
    trace_navigation("saving", uri);
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  // Leaving the app's origin is never allowed (stray links, dropped files).
  // A link the person clicked that the page did not handle goes outside when
  // the opener's scope allows it.
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      webkit_navigation_action_is_user_gesture(action) && context_.access.opener_allows(uri)) {
    open_url_external(uri);
  }
  trace_navigation("refused", uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean GtkHostApp::on_delete_event() {
  WindowEvent event{WindowEventKind::close_requested};
  fire_window_event(WindowEventKind::close_requested, event);
  return event.close_prevented ? TRUE : FALSE;
}

void GtkHostApp::on_destroy() {
  WindowEvent event{WindowEventKind::destroyed};
  fire_window_event(WindowEventKind::destroyed, event);
  window_->alive.store(false);
  window_->view = nullptr;
  window_->widget = nullptr;
  g_timeout_add(STORAGE_FLUSH_GRACE_MS, [](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
}

// The page learns when its download is saved (or not) through the event
// `download-finished` {name: the name the page suggested, file: the name it
// was saved under, ok}, so a tool only says "in Downloads" once it is there.
constexpr const char* DOWNLOAD_NAME_KEY = "brimvale-suggested-name";
constexpr const char* DOWNLOAD_FAILED_KEY = "brimvale-failed";

void GtkHostApp::on_download_started(WebKitDownload* download) {
  g_signal_connect(download, "decide-destination",
                   G_CALLBACK(+[](WebKitDownload* d, gchar* suggested, gpointer) -> gboolean {
                     auto folder = linux_backend::downloads_folder();
                     std::error_code ec;
                     std::filesystem::create_directories(folder, ec);
                     g_object_set_data_full(G_OBJECT(d), DOWNLOAD_NAME_KEY, g_strdup(suggested ? suggested : ""), g_free);
                     auto dest = linux_backend::unique_destination(
                         folder, linux_backend::safe_file_name(suggested ? suggested : ""));
                     if (GCharPtr dest_uri{g_filename_to_uri(dest.c_str(), nullptr, nullptr)})
                       webkit_download_set_destination(d, dest_uri.get());
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload* d, GError* error, gpointer) {
                     g_object_set_data(G_OBJECT(d), DOWNLOAD_FAILED_KEY, GINT_TO_POINTER(1));
                     std::fprintf(stderr, "brimvale: download failed: %s\n", error ? error->message : "?");
                   }),
                   nullptr);
  // "finished" follows "failed" too, so it is the one place that reports.
  using Finished = void (*)(WebKitDownload*, gpointer);
  Finished on_finished = [](WebKitDownload* d, gpointer self) {
    const char* suggested = static_cast<const char*>(g_object_get_data(G_OBJECT(d), DOWNLOAD_NAME_KEY));
    bool failed = g_object_get_data(G_OBJECT(d), DOWNLOAD_FAILED_KEY) != nullptr;
    std::string file;
    if (const char* uri = webkit_download_get_destination(d)) {
      if (GCharPtr path{g_filename_from_uri(uri, nullptr, nullptr)})
        file = std::filesystem::path(path.get()).filename().string();
    }
    nlohmann::json payload = {{"name", suggested ? suggested : ""}, {"file", file}, {"ok", !failed}};
    static_cast<GtkHostApp*>(self)->emit("download-finished", payload);
  };
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), this);
}

void GtkHostApp::on_automation_started(WebKitAutomationSession* session) {
  // The session keeps its own reference to the info.
  ApplicationInfoPtr info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), context_.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(context_.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info.get(), major, minor, micro);
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                     return static_cast<GtkHostApp*>(self)->on_automation_create_view();
                   }),
                   this);
}

WebKitWebView* GtkHostApp::on_automation_create_view() {
  // The session gets the one existing view; further views are refused.
  if (view_handed_to_automation_ || !window_ || !window_->view) return nullptr;
  view_handed_to_automation_ = true;
  return window_->view;
}

WebKitWebContext* GtkHostApp::make_web_context() {
  GObjectPtr<WebKitWebsiteDataManager> data;
  auto folder = platform::app_data_folder();
  if (folder) {
    std::string base = (*folder / "webview").string();
    auto cache_home = platform::get_env("XDG_CACHE_HOME");
    auto home = platform::get_env("HOME");
    std::filesystem::path cache =
        cache_home && !cache_home->empty() ? std::filesystem::path(*cache_home)
                                           : std::filesystem::path(home.value_or("/tmp")) / ".cache";
    std::string cache_dir = (cache / context_.identifier).string();
    data.reset(webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                               cache_dir.c_str(), nullptr));
  } else {
    data.reset(webkit_website_data_manager_new_ephemeral());
  }
  // The context keeps its own reference to the data manager.
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data.get());

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  std::string scheme(APP_SCHEME);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(
      web, scheme.c_str(),
      +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkHostApp*>(self)->on_scheme_request(request); },
      this, nullptr);
  g_signal_connect(web, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* d, gpointer self) {
                     static_cast<GtkHostApp*>(self)->on_download_started(d);
                   }),
                   this);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web, TRUE);
    g_signal_connect(web, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* s, gpointer self) {
                       static_cast<GtkHostApp*>(self)->on_automation_started(s);
                     }),
                     this);
  }
  return web;
}

Status GtkHostApp::run() {
  if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display"};
  const WindowConfig& wc = context_.window;

  // Before any web view: the probe's GL context must not be current while WebKit makes its own.
  const RenderingChoice rendering = choose_rendering(linux_backend::probe_gpu());
  WebKitWebContext* web = make_web_context();
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  g_signal_connect(content.get(), ("script-message-received::" + std::string(MESSAGE_HANDLER)).c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer self) {
                     static_cast<GtkHostApp*>(self)->on_script_message(r);
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler(content.get(), MESSAGE_HANDLER);
  std::string api = context_.scripts.core;
  if (builder_.opener) api += builder_.opener_link_clicks ? context_.scripts.opener : opener_api_script(false);
  if (builder_.updater) api += context_.scripts.updater;
  std::string bootstrap = page_bootstrap_script(POST_JS, nonce_, api);
  // The content manager keeps its own reference to each script.
  {
    UserScriptPtr script(webkit_user_script_new(bootstrap.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content.get(), script.get());
  }
  if (std::string told = rendering_page_script(rendering); !told.empty()) {
    UserScriptPtr mark(webkit_user_script_new(told.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content.get(), mark.get());
  }

  // The view is floating until the window's container sinks it below.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager",
                                            content.get(), "is-controlled-by-automation",
                                            options_.automation ? TRUE : FALSE, nullptr));
  // The view holds the content manager from here on.
  content.reset();
  // Our own reference on `web` stays: its network process must outlive the
  // view until the loop ends.
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, options_.automation ? TRUE : FALSE);
  // A page that is left goes, rather than being kept whole for going back:
  // the editor holds the entire design, and nothing in the app goes back.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, rendering.compositing == Compositing::never
                                                                 ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                                                                 : WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window_ = std::make_shared<GtkHostWindow>(*this, wc.label);
  window_->widget = widget;
  window_->view = view;
  gtk_window_set_title(GTK_WINDOW(widget), wc.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(widget), wc.width, wc.height);
  GdkGeometry hints{};
  hints.min_width = wc.min_width;
  hints.min_height = wc.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(widget), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(widget), wc.resizable);
  gtk_window_set_decorated(GTK_WINDOW(widget), wc.decorations);
  if (wc.centred) gtk_window_set_position(GTK_WINDOW(widget), GTK_WIN_POS_CENTER);
  if (context_.icon_rgba.size() == 32 * 32 * 4) {
    // The window keeps its own reference to the icon.
    GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(context_.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                        32, 32, 32 * 4, nullptr, nullptr));
    gtk_window_set_icon(GTK_WINDOW(widget), icon.get());
  }
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));

  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                                  gpointer self) -> gboolean {
                     return static_cast<GtkHostApp*>(self)->on_decide_policy(d, t);
                   }),
                   this);
  g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
                     auto* app = static_cast<GtkHostApp*>(self);
                     if (app->window_) app->window_->web_process_alive = false;
                   }),
                   this);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer self) {
                     auto* app = static_cast<GtkHostApp*>(self);
                     if (app->window_) {
                       GtkHostWindow& w = *app->window_;
                       // A failed load reports "load-failed" and then finishes, like any other.
                       if (e == WEBKIT_LOAD_STARTED) w.page = after_load_step(w.page, LoadStep::started);
                       if (e == WEBKIT_LOAD_COMMITTED) {
                         w.page = after_load_step(w.page, LoadStep::committed);
                         w.web_process_alive = true;
                       }
                       if (e == WEBKIT_LOAD_FINISHED) w.page = after_load_step(w.page, LoadStep::ended);
                     }
                     if (e == WEBKIT_LOAD_FINISHED) {
                       const char* uri = webkit_web_view_get_uri(v);
                       trace_navigation("loaded", uri ? uri : "");
                     }
                   }),
                   this);
  if (options_.automation) {
    // Ending a WebDriver session closes views through this signal.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                       auto* app = static_cast<GtkHostApp*>(self);
                       if (app->window_) app->window_->destroy();
                     }),
                     this);
  }
  g_signal_connect(widget, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     return static_cast<GtkHostApp*>(self)->on_delete_event();
                   }),
                   this);
  g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<GtkHostApp*>(self)->on_destroy();
                   }),
                   this);

  std::string start = std::string(APP_ORIGIN) + "/" + wc.start_page;
  webkit_web_view_load_uri(view, start.c_str());
  gtk_widget_show_all(widget);
  gtk_window_present(GTK_WINDOW(widget));

  if (builder_.setup) {
    Status setup = builder_.setup(*this);
    if (!setup) {
      shut_down();
      return Error{"setup failed: " + setup.error()};
    }
  }
  gtk_main();
  shut_down();
  return ok_status();
}

}  // namespace

Status run_application(Builder builder, const AppContext& context, const RunOptions& options) {
  // Lives until the process ends: the async runtime's tasks may still hold
  // it after its own threads have been stopped.
  auto* app = new GtkHostApp(std::move(builder), context, options);
  return app->run();
}

}  // namespace brimvale::host
