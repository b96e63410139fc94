// The automation test build: WebKit automation for WebKitWebDriver, and scripted stand-ins for the
// dialogs and the opener, so end-to-end tests run without a desktop. Linked only into
// tolmira-studio-automation, never into the shipped program.
//
// The stand-ins are steered from the page through "plugin:automation|…" (this build only):
//   push_answers {answers: [...]}  queue answers for the next open/save/confirm dialogs (FIFO);
//                                  without one, confirm answers false and open/save null
//   first_render                   prints "first-render" and quits (start-up benchmark)
//   take_log                       -> [{plugin, command, args}] of every dialog and opener call so
//                                  far, then clears it

#include <webkit2/webkit2.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <string>

#include "shell/page_scripts.h"
#include "shell/rules.h"
#include "shell/shell.h"

namespace shell {

namespace {

using nlohmann::json;

struct Script {
  std::deque<json> answers;
  json log = json::array();

  void record(const ShellCall& call) {
    log.push_back({{"plugin", call.area}, {"command", call.command}, {"args", call.args}});
  }
  json next_answer(json fallback) {
    if (answers.empty()) return fallback;
    json answer = std::move(answers.front());
    answers.pop_front();
    return answer;
  }
};

Script& script() {
  static Script instance;
  return instance;
}

class StandInDialogs final : public Plugin {
 public:
  std::string_view area() const override { return "dialog"; }
  std::string page_script() const override { return std::string(dialog_page_script()); }
  void handle(ShellCall call, ShellServices&) override {
    script().record(call);
    if (call.command == "message") return reply_value(call, nullptr);
    if (call.command == "confirm") {
      json answer = script().next_answer(false);
      return reply_value(call, answer.is_boolean() ? answer : json(false));
    }
    if (call.command == "open" || call.command == "save") return reply_value(call, script().next_answer(nullptr));
    reply_not_supported(call);
  }
};

class StandInOpener final : public Plugin {
 public:
  std::string_view area() const override { return "opener"; }
  std::string page_script() const override { return std::string(opener_page_script()); }
  void handle(ShellCall call, ShellServices&) override {
    if (call.command == "open_url") {
      std::string url = call.args.value("url", std::string());
      // The same scope as the real opener, so refusals are seen by the tests too.
      if (!opener_url_allowed(url)) return reply_error(call, "the url \"" + url + "\" is not allowed by the opener's scope");
      script().record(call);
      return reply_value(call, nullptr);
    }
    if (call.command == "reveal_item_in_dir") {
      script().record(call);
      return reply_value(call, nullptr);
    }
    reply_not_supported(call);
  }
};

class AutomationControl final : public Plugin {
 public:
  std::string_view area() const override { return "automation"; }
  bool bypasses_permissions() const override { return true; }
  // For the start-up benchmark (TOLMIRA_STARTUP_PROBE set): the page reports its first frame.
  std::string page_script() const override {
    if (g_getenv("TOLMIRA_STARTUP_PROBE") == nullptr) return {};
    return "requestAnimationFrame(() => requestAnimationFrame(() => "
           "window.__TOLMIRA__ && window.__TOLMIRA__.invoke(\"plugin:automation|first_render\")));";
  }
  void handle(ShellCall call, ShellServices&) override {
    if (call.command == "first_render") {
      std::printf("first-render\n");
      std::fflush(stdout);
      reply_value(call, nullptr);
      gtk_main_quit();
      return;
    }
    if (call.command == "push_answers") {
      json answers = call.args.value("answers", json::array());
      if (!answers.is_array()) return reply_error(call, "push_answers needs an answers array");
      for (json& answer : answers) script().answers.push_back(std::move(answer));
      return reply_value(call, nullptr);
    }
    if (call.command == "take_log") {
      json log = std::move(script().log);
      script().log = json::array();
      return reply_value(call, log);
    }
    reply_not_supported(call);
  }
};

class WebDriverSupport final : public AutomationSupport {
 public:
  WebDriverSupport(std::string name, std::string version) : name_(std::move(name)), version_(std::move(version)) {}

  void attach(void* web_context, std::function<void*()> create_main_view) override {
    create_ = std::move(create_main_view);
    auto* context = static_cast<WebKitWebContext*>(web_context);
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(&WebDriverSupport::on_started), this);
  }
  // Started by WebKitWebDriver (which sets the inspector server), the main window waits for the
  // session; started by hand or by the benchmark, it opens at once.
  bool defers_main_window() const override { return g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr; }
  std::unique_ptr<Plugin> control_plugin() override { return std::make_unique<AutomationControl>(); }

 private:
  static void on_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<WebDriverSupport*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->name_.c_str());
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&WebDriverSupport::on_create_view), self);
  }
  static WebKitWebView* on_create_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<WebDriverSupport*>(data);
    return static_cast<WebKitWebView*>(self->create_());
  }

  std::string name_;
  std::string version_;
  std::function<void*()> create_;
};

}  // namespace

std::expected<std::unique_ptr<Plugin>, std::string> make_dialog_plugin() {
  return std::make_unique<StandInDialogs>();
}
std::expected<std::unique_ptr<Plugin>, std::string> make_opener_plugin() { return std::make_unique<StandInOpener>(); }
std::unique_ptr<AutomationSupport> make_automation_support(std::string_view application_name, std::string_view version) {
  return std::make_unique<WebDriverSupport>(std::string(application_name), std::string(version));
}

}  // namespace shell
