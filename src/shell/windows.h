#pragma once
// The program's windows: one GTK toplevel with one WebKit view each, a user content manager of its
// own (so a page message names the window it came from), the page scripts at document start, and
// the navigation rules that keep every view on the app origin. Main thread only.

#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/glib_ptr.h"
#include "shell/bridge.h"

namespace shell {

struct Window {
  std::string label;
  GtkWidget* toplevel = nullptr;  // owned by GTK until its "destroy"
  WebKitWebView* view = nullptr;  // owned by the toplevel
  platform::GObjectPtr<WebKitUserContentManager> content;
  gulong message_handler = 0;  // the bridge's handler on `content`
};

// A message of a window's page with its reply handle; both are valid for the call only.
using PageMessageHandler =
    std::function<void(const std::shared_ptr<Window>& window, JSCValue* message, WebKitScriptMessageReply* reply)>;
// Hands an address the user followed out of the app to the system opener.
using ExternalOpener = std::function<void(const std::string& window_label, const std::string& url)>;

struct WindowSetup {
  WebKitWebContext* web_context = nullptr;  // outlives the set
  GdkPixbuf* icon = nullptr;                // may be null; outlives the set
  std::string media_base;                   // for the bridge script's convertFileSrc
  std::string byte_list_base;               // where the bridge script fetches answers' byte lists
  std::vector<std::string> page_scripts;    // the plug-ins' scripts, after the bridge script
  PageMessageHandler on_message;
  ExternalOpener open_externally;
  // Called as a window's view goes, before it is destroyed: what was kept for it can be dropped.
  std::function<void(WebKitWebView* view)> on_closed;
  // The automation build's: windows the page asks for join the automation session as the main
  // window does, so WebDriver lists their handles and drives them.
  bool automation_controls_windows = false;
};

class WindowSet final : public WindowHost {
 public:
  explicit WindowSet(WindowSetup setup);
  ~WindowSet() override;
  WindowSet(const WindowSet&) = delete;
  WindowSet& operator=(const WindowSet&) = delete;

  // Opens a window on the app origin. The GTK main loop ends when the last window is closed.
  std::expected<WebKitWebView*, std::string> open(WindowOptions options, bool controlled_by_automation);
  [[nodiscard]] bool contains(std::string_view label) const { return windows_.contains(label); }

  // WindowHost
  void* native_window(std::string_view label) override;
  std::vector<std::string> window_labels() const override;
  bool show_window(std::string_view label) override;
  bool focus_window(std::string_view label) override;
  std::optional<std::string> window_title(std::string_view label) override;
  std::expected<void, std::string> create_window(WindowOptions options) override;
  void dispatch_event(std::string_view label, std::string_view type, const json::Value& detail) override;

 private:
  struct Binding;
  struct Closing;

  Window* find(std::string_view label);
  void connect_page(const std::shared_ptr<Window>& window);

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             Binding* binding);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   Binding* binding);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, WindowSet*);
  static void on_view_close(WebKitWebView*, GtkWidget* toplevel);
  static void on_destroy(GtkWidget*, Closing* closing);

  WindowSetup setup_;
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;
};

}  // namespace shell
