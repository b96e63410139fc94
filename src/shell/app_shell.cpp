// The shell's start and its event loop: GTK, the web context with the app scheme, the windows, and
// the path of a page message to the bridge and of its answer back to the page. Everything here runs
// on the main thread; answers from other threads are carried here through the default main context.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "command_table/page_events.h"
#include "platform/glib_ptr.h"
#include "shell/app_scheme.h"
#include "shell/bridge.h"
#include "shell/byte_store.h"
#include "shell/downloads.h"
#include "shell/main_thread.h"
#include "shell/renderer.h"
#include "shell/rules.h"
#include "shell/shell.h"
#include "shell/startup_marks.h"
#include "shell/web_process_allocator.h"
#include "shell/windows.h"

namespace shell {

using platform::adopt;
using platform::GCharPtr;
using platform::GObjectPtr;
using platform::OwnedPtr;
using platform::retain;

namespace {

using ScriptReplyPtr = OwnedPtr<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

// One page call waiting for its answer. The WebKit objects are touched, and released, on the main
// thread only, whichever thread gives the answer or drops the last reference.
struct PendingReply {
  ScriptReplyPtr reply;
  GObjectPtr<JSCContext> js;
  std::weak_ptr<Window> window;
  std::atomic<bool> answered{false};

  ~PendingReply() {
    if (on_main_thread() || !reply) return;
    auto owners = std::make_shared<std::pair<ScriptReplyPtr, GObjectPtr<JSCContext>>>(std::move(reply), std::move(js));
    run_on_main([owners] {
      owners->first.reset();
      owners->second.reset();
    });
  }
};

// Where a relayed body goes as it downloads: the store's filling list, ended as failed should its
// producer stop without a word (a list left filling would hold the page's fetch). When the producer
// is done the store lets go of the finished list at once, not at its next use.
class StoreFiller final : public json::ListFiller {
 public:
  StoreFiller(std::shared_ptr<FillingList> list, ByteStore& store) : list_(std::move(list)), store_(store) {}
  StoreFiller(const StoreFiller&) = delete;
  StoreFiller& operator=(const StoreFiller&) = delete;
  ~StoreFiller() override {
    list_->fail(error_text("the answer ended before its body"));
    list_.reset();
    store_.settle();
  }
  bool append(std::span<const std::uint8_t> bytes) override { return list_->append(bytes); }
  void fail(std::string rejection) override { list_->fail(std::move(rejection)); }

 private:
  std::shared_ptr<FillingList> list_;
  ByteStore& store_;
};

// Hands the envelope to the page on the main thread, unless the window has closed meanwhile: its
// lists went with it, and the ones stored after the closing are dropped here, where the closing
// has certainly run.
void deliver(const std::shared_ptr<PendingReply>& pending, std::string envelope, std::vector<std::string> handles,
             ByteStore& store, const void* owner) {
  run_on_main([pending, envelope = std::move(envelope), handles = std::move(handles), &store, owner] {
    if (pending->window.expired()) {
      for (const std::string& handle : handles) (void)store.take(owner, handle);
      return;
    }
    GObjectPtr<JSCValue> value = adopt(jsc_value_new_string(pending->js.get(), envelope.c_str()));
    webkit_script_message_reply_return_value(pending->reply.get(), value.get());
  });
}

// The reply of one page call: answered once, from any thread; an answer to a window that has closed
// meanwhile is dropped. The envelope is made, and the answer's byte lists are put in `store` for the
// page to fetch, on the answering thread, so that a large answer costs the main loop only the
// hand-over to WebKit.
//
// With `early` (the page fetches lists from the media server, which can write out a list that is
// still filling), an answer may go before its list is whole, the list filled in the store as it
// comes.
command_table::Reply page_reply(WebKitScriptMessageReply* reply, JSCContext* js, const std::shared_ptr<Window>& window,
                                ByteStore& store, bool early) {
  auto pending = std::make_shared<PendingReply>();
  pending->reply.reset(webkit_script_message_reply_ref(reply));
  pending->js = retain(js);
  pending->window = window;
  const void* owner = window->view;
  command_table::Reply::EarlyReceiver early_receiver;
  if (early) {
    early_receiver = [pending, &store, owner](std::string payload, std::string pointer,
                                              std::size_t length) -> std::unique_ptr<json::ListFiller> {
      if (pending->answered.load()) return nullptr;
      auto begun = store.begin_filling(owner, length);
      if (!begun) return nullptr;
      if (pending->answered.exchange(true)) {
        (void)store.take(owner, begun->handle);
        return nullptr;
      }
      const ListLine line{std::move(pointer), begun->handle};
      deliver(pending, reply_envelope(true, payload, std::span(&line, 1)), {begun->handle}, store, owner);
      return std::make_unique<StoreFiller>(std::move(begun->list), store);
    };
  }
  return command_table::Reply::with_byte_lists(
      [pending, &store, owner](bool ok, std::string payload, json::ByteLists bytes) {
        if (pending->answered.exchange(true)) return;
        std::vector<ListLine> lines;
        for (json::ByteList& list : bytes) {
          auto handle = store.put(owner, std::move(list.bytes));
          if (!handle) {
            ok = false;
            payload = error_text("the answer is too large for the bridge");
            lines.clear();
            break;
          }
          lines.push_back(ListLine{std::move(list.pointer), std::move(*handle)});
        }
        std::string envelope = reply_envelope(ok, payload, lines);
        payload = std::string();
        std::vector<std::string> handles;
        for (ListLine& line : lines) handles.push_back(std::move(line.line));
        deliver(pending, std::move(envelope), std::move(handles), store, owner);
      },
      std::move(early_receiver));
}

using MemoryPressurePtr = OwnedPtr<WebKitMemoryPressureSettings, webkit_memory_pressure_settings_free>;

// When the web process gives memory back. WebKit weighs the process's anonymous pages every poll and
// by default begins to release at a third of the machine's memory up to 3 GB, which this program's
// pages never reach, so what searches, page turns, inspectors and editor windows leave behind (the
// caches' unused entries, the allocators' free pages, garbage not yet collected) was never given
// back: half an hour's browsing left the web process at about three times what its first pages of
// cards cost, under the document viewer's cache model as under the browser's. The first threshold
// (200 MB) lies well above what those pages hold (about 130 MB), so early in a session the memory
// cache keeps the files that make a new window quick; above it each poll prunes the memory cache's
// unused files, the fonts', styles' and layout's caches and the allocators' free pages, and above
// the second (300 MB) also drops decoded pictures and compiled scripts and collects the script
// heap. The process is never ended for its size (a kill threshold of 0).
MemoryPressurePtr web_memory_pressure() {
  constexpr guint limit_mb = 1000;
  MemoryPressurePtr settings(webkit_memory_pressure_settings_new());
  webkit_memory_pressure_settings_set_memory_limit(settings.get(), limit_mb);
  webkit_memory_pressure_settings_set_conservative_threshold(settings.get(), 0.2);
  webkit_memory_pressure_settings_set_strict_threshold(settings.get(), 0.3);
  webkit_memory_pressure_settings_set_kill_threshold(settings.get(), 0);
  // Seconds; WebKit's 30 let a quick succession of pages run far past a threshold between polls.
  webkit_memory_pressure_settings_set_poll_interval(settings.get(), 5);
  return settings;
}

// Web process and storage: one context for every window, so web storage is shared and persists in
// the user's data directory.
GObjectPtr<WebKitWebContext> make_web_context(const AssetTable* assets, ByteStore* byte_lists) {
  std::filesystem::path data = std::filesystem::path(g_get_user_data_dir()) / "tolmira-studio";
  std::filesystem::path cache = std::filesystem::path(g_get_user_cache_dir()) / "tolmira-studio";
  GObjectPtr<WebKitWebsiteDataManager> manager = adopt(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  MemoryPressurePtr pressure = web_memory_pressure();
  GObjectPtr<WebKitWebContext> context =
      adopt(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(),
                                            "memory-pressure-settings", pressure.get(), nullptr)));
  register_app_scheme(context.get(), assets, byte_lists);
  // The document viewer's model turns WebKit's memory cache off, and then no loaded file is reused:
  // each module a chunk preloads is fetched again by its import, and a second window fetches the
  // whole page once more. The browser's model keeps them; its back/forward cache is off per view.
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  return context;
}

GObjectPtr<GdkPixbuf> make_icon(const Icon& icon) {
  if (icon.width <= 0 ||
      icon.rgba.size() < static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
    return nullptr;
  }
  return adopt(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                        icon.width * 4, nullptr, nullptr));
}

}  // namespace

struct Builder::Impl {
  // Before the web context, whose app scheme serves it.
  ByteStore byte_lists;
  Bridge bridge;
  std::unique_ptr<AutomationSupport> automation;
  ShellContext context;
  GObjectPtr<WebKitWebContext> web_context;
  GObjectPtr<GdkPixbuf> icon;
  std::unique_ptr<WindowSet> windows;
  DownloadHandlers downloads = make_download_handlers();
  int automation_windows = 0;

  void on_page_message(const std::shared_ptr<Window>& window, JSCValue* value, WebKitScriptMessageReply* reply) {
    command_table::Reply answer =
        page_reply(reply, jsc_value_get_context(value), window, byte_lists, !context.byte_list_base.empty());
    // Only the top document reaches the bridge world; it must still be a page of the app origin.
    const char* page = webkit_web_view_get_uri(window->view);
    if (page == nullptr || !is_app_url(page)) {
      answer(false, error_text("the bridge answers only pages of the app"));
      return;
    }
    std::string received;
    if (jsc_value_is_string(value)) {
      GCharPtr owned(jsc_value_to_string(value));
      if (owned) received = owned.get();
    }
    const MessageLines lines = split_message_lines(received);
    const void* owner = window->view;
    auto message = read_bridge_message(lines.text, lines.list_lines, [this, owner](std::string_view handle) {
      return byte_lists.take(owner, handle);
    });
    if (!message) {
      answer(false, error_text(message.error()));
      return;
    }
    if (message->name == list_failure_message) return answer_list_failure(message->args_json, owner, answer);
    bridge.dispatch(window->label, std::move(message->name), std::move(message->args_json), std::move(answer),
                    std::move(message->args_bytes));
  }

  // Why a list of the window's failed while it filled: the rejection its call gives instead.
  void answer_list_failure(std::string_view args_json, const void* owner, const command_table::Reply& answer) {
    auto args = json::parse(args_json);
    const json::Value* handle = args && args->is_object() && args->contains("handle") ? &(*args)["handle"] : nullptr;
    if (handle == nullptr || !handle->is_string()) return answer(false, error_text("malformed bridge message"));
    if (auto rejection = byte_lists.failure(owner, handle->get_ref<const std::string&>())) {
      return answer(false, std::move(*rejection));
    }
    answer(true, "null");
  }

  void open_externally(const std::string& label, const std::string& url) {
    Plugin* opener = bridge.find_plugin("opener");
    if (opener == nullptr) return;
    opener->handle(ShellCall{"opener", "open_url", json::Value{{"url", url}}, label, [](bool, std::string) {}},
                   *windows);
  }

  void make_windows() {
    WindowSetup setup;
    setup.web_context = web_context.get();
    setup.icon = icon.get();
    setup.media_base = context.media_base;
    setup.byte_list_base = context.byte_list_base;
    for (const auto& plugin : bridge.plugins()) {
      std::string script = plugin->page_script();
      if (!script.empty()) setup.page_scripts.push_back(std::move(script));
    }
    setup.on_message = [this](const std::shared_ptr<Window>& window, JSCValue* value, WebKitScriptMessageReply* reply) {
      on_page_message(window, value, reply);
    };
    setup.open_externally = [this](const std::string& label, const std::string& url) { open_externally(label, url); };
    setup.on_closed = [this](WebKitWebView* view) { byte_lists.forget(view); };
    setup.automation_controls_windows = automation != nullptr;
    windows = std::make_unique<WindowSet>(std::move(setup));
    bridge.attach(*windows, context.authorize, AppIdentity{context.product_name, context.version, context.identifier});
    // A command's events (an upload's progress) come from its worker thread; WebKit is touched
    // on the main loop only, and an event for a window that has closed meanwhile reaches nobody.
    command_table::set_page_event_sink([this](const std::string& label, std::string_view type, json::Value detail) {
      run_on_main([this, label, type = std::string(type), detail = std::move(detail)] {
        if (windows && !label.empty()) windows->dispatch_event(label, type, detail);
      });
    });
  }

  // The automation session's views: the main window first, then one more window per request.
  void* automation_view() {
    WindowOptions options = context.main_window;
    if (windows->contains(options.label)) options.label = "automation-" + std::to_string(++automation_windows);
    auto view = windows->open(std::move(options), true);
    return view ? *view : nullptr;
  }
};

Builder::Builder() : impl_(std::make_unique<Impl>()) {}
Builder::~Builder() = default;

void Builder::add_plugin(std::unique_ptr<Plugin> plugin) { impl_->bridge.add_plugin(std::move(plugin)); }
void Builder::set_command_handler(std::unique_ptr<command_table::CommandHandler> handler) {
  impl_->bridge.set_command_handler(std::move(handler));
}
void Builder::set_automation(std::unique_ptr<AutomationSupport> automation) {
  impl_->automation = std::move(automation);
  if (impl_->automation) {
    impl_->automation->attach_byte_lists([impl = impl_.get()] { return impl->byte_lists.held_bytes(); });
    if (auto control = impl_->automation->control_plugin()) impl_->bridge.add_plugin(std::move(control));
  }
}

std::shared_ptr<const std::vector<std::uint8_t>> Builder::lend_byte_list(std::string_view handle) {
  return impl_->byte_lists.lend_by_handle(handle);
}

void Builder::return_byte_list(std::string_view handle, bool delivered) {
  impl_->byte_lists.returned(handle, delivered);
}

std::shared_ptr<FillingList> Builder::take_filling_list(std::string_view handle) {
  return impl_->byte_lists.take_filling(handle);
}

std::expected<void, std::string> Builder::run(ShellContext context) {
  Impl& impl = *impl_;
  impl.context = std::move(context);
  mark_main_thread();
  if (!impl.automation) {
    // The shipped program never exposes an inspector, whatever the environment asks for.
    for (const char* name : {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_INSPECTOR_PIPE"}) {
      g_unsetenv(name);
    }
  }
  int argc = 0;
  char** argv = nullptr;
  if (!gtk_init_check(&argc, &argv)) return std::unexpected(std::string("failed to initialize GTK (no display?)"));
  note_startup(&StartupMarks::toolkit);
  choose_renderer();
  choose_web_process_allocator();
  g_set_application_name(impl.context.product_name.c_str());
  impl.icon = make_icon(impl.context.icon);
  if (impl.icon) gtk_window_set_default_icon(impl.icon.get());
  impl.web_context = make_web_context(impl.context.assets, &impl.byte_lists);
  note_startup(&StartupMarks::web_context);
  handle_downloads(impl.web_context.get(), &impl.downloads);
  impl.make_windows();

  if (impl.automation) {
    impl.automation->attach(impl.web_context.get(), [&impl]() -> void* { return impl.automation_view(); });
  }
  if (!impl.automation || !impl.automation->defers_main_window()) {
    auto created = impl.windows->open(impl.context.main_window, false);
    if (!created) return std::unexpected(created.error());
    note_startup(&StartupMarks::window);
  }
  gtk_main();
  command_table::set_page_event_sink({});
  impl.windows.reset();
  return {};
}

}  // namespace shell
