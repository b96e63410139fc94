#pragma once
// Events a running command sends to the page that called it (an upload's progress, say), beside
// the one answer it gives. The shell installs the sink that carries them to its windows; without
// one (tolmira-dispatch, the native tests) they go nowhere.

#include <functional>
#include <string>
#include <string_view>

#include "json/json.h"

namespace command_table {

// Called from any thread; the sink carries the event to the window's main loop itself.
using PageEventSink = std::function<void(const std::string& window_label, std::string_view type, json::Value detail)>;

// Replaces the sink (an empty one drops every event). Set by the shell before its first call and
// cleared when its windows go.
void set_page_event_sink(PageEventSink sink);

// Sends a DOM event of `type` with `detail` to the window whose call runs on this thread; outside
// a call it reaches nobody.
void emit_to_calling_window(std::string_view type, json::Value detail);

// While alive, the calls run on this thread belong to the window `label`.
class CallingWindow {
 public:
  explicit CallingWindow(std::string label);
  ~CallingWindow();
  CallingWindow(const CallingWindow&) = delete;
  CallingWindow& operator=(const CallingWindow&) = delete;

 private:
  std::string previous_;
};

}  // namespace command_table
