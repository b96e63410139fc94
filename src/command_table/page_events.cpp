#include "command_table/page_events.h"

#include <memory>
#include <mutex>
#include <utility>

namespace command_table {
namespace {

std::mutex sink_mutex;
std::shared_ptr<const PageEventSink> current_sink;  // guarded by sink_mutex
thread_local std::string calling_window;

std::shared_ptr<const PageEventSink> sink() {
  std::lock_guard lock(sink_mutex);
  return current_sink;
}

}  // namespace

void set_page_event_sink(PageEventSink sink) {
  auto next = sink ? std::make_shared<const PageEventSink>(std::move(sink)) : nullptr;
  std::lock_guard lock(sink_mutex);
  current_sink = std::move(next);
}

void emit_to_calling_window(std::string_view type, json::Value detail) {
  if (calling_window.empty()) return;
  // Held as a copy: the shell may clear the sink while an event is on its way.
  if (auto target = sink()) (*target)(calling_window, type, std::move(detail));
}

CallingWindow::CallingWindow(std::string label) : previous_(std::exchange(calling_window, std::move(label))) {}
CallingWindow::~CallingWindow() { calling_window = std::move(previous_); }

}  // namespace command_table
