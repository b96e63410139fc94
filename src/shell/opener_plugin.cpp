// The system opener: URLs of the four allowed schemes go to the desktop's default handler, and a
// file is shown in its folder. GIO launches the handler directly; no shell ever sees the address.

#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/glib_ptr.h"
#include "shell/launch.h"
#include "shell/native_plugins.h"
#include "shell/page_scripts.h"
#include "shell/rules.h"

namespace shell {

using platform::adopt;
using platform::GCharPtr;
using platform::GErrorPtr;
using platform::GObjectPtr;
using platform::GVariantPtr;

namespace {

using nlohmann::json;

// Keeps the call alive between reveal, which returns at once, and the bus answer, along with the
// folder address that on_show_items needs if the file manager cannot be asked.
struct RevealRequest {
  ShellCall call;
  std::string folder_uri;
};

// The file manager's ShowItems selects the file; without such a service the folder opens instead.
void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the ownership that reveal gave up, so the request is freed on each way out.
  std::unique_ptr<RevealRequest> request(static_cast<RevealRequest*>(data));
  GError* raw = nullptr;
  // Null on failure, the five-second time-out included. The error is adopted only to be freed: a
  // failed ShowItems is not reported to the page but leads to the folder being opened.
  GVariantPtr answer(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
  GErrorPtr error(raw);
  if (answer) {
    reply_value(request->call, nullptr);
    return;
  }
  auto opened = launch_default_handler(request->folder_uri);
  if (!opened) return reply_error(request->call, "cannot show the item in its folder: " + opened.error());
  reply_value(request->call, nullptr);
}

// Holds no state between calls. Each path through it must reply exactly once, either here or later
// in on_show_items.
class NativeOpener final : public Plugin {
 public:
  std::string_view area() const override { return "opener"; }
  std::string page_script() const override { return std::string(opener_page_script()); }

  void handle(ShellCall call, ShellServices&) override {
    if (call.command == "open_url") return open_url(call);
    // The call is moved because its reply may come after handle has returned; open_url replies
    // before it returns, so a reference is enough there.
    if (call.command == "reveal_item_in_dir") return reveal(std::move(call));
    reply_not_supported(call);
  }

 private:
  static void open_url(const ShellCall& call) {
    auto url = call.args.find("url");
    if (url == call.args.end() || !url->is_string()) return reply_error(call, "open_url needs a url");
    // A "with" of JSON null counts as absent, so the page may send the field unset.
    if (auto with = call.args.find("with"); with != call.args.end() && !with->is_null()) {
      // Naming the program to run would let a page start any program on the machine.
      return reply_error(call, "opening with a chosen program is not supported");
    }
    std::string text = url->get<std::string>();
    if (!opener_url_allowed(text))
      return reply_error(call, "the url \"" + text + "\" is not allowed by the opener's scope");
    auto launched = launch_default_handler(text);
    if (!launched) return reply_error(call, "cannot open \"" + text + "\": " + launched.error());
    reply_value(call, nullptr);
  }

  static void reveal(ShellCall call) {
    auto path = call.args.find("path");
    if (path == call.args.end() || !path->is_string()) return reply_error(call, "reveal_item_in_dir needs a path");
    std::filesystem::path item(path->get<std::string>());
    std::error_code ec;
    // With the error code, exists does not throw: a path that cannot be examined counts as
    // missing. Relative paths are refused here, since g_filename_to_uri takes absolute ones only.
    if (!item.is_absolute() || !std::filesystem::exists(item, ec)) {
      return reply_error(call, "the item \"" + item.string() + "\" does not exist");
    }
    GCharPtr item_uri(g_filename_to_uri(item.c_str(), nullptr, nullptr));
    GCharPtr folder_uri(g_filename_to_uri(item.parent_path().c_str(), nullptr, nullptr));
    if (!item_uri || !folder_uri) return reply_error(call, "the item \"" + item.string() + "\" has no file address");
    GError* raw = nullptr;
    GObjectPtr<GDBusConnection> bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    GErrorPtr error(raw);
    // Without a session bus there is no file manager to ask, so the folder is opened directly and
    // the reply is sent from here.
    if (!bus) {
      auto opened = launch_default_handler(folder_uri.get());
      if (!opened) return reply_error(call, "cannot show the item in its folder: " + opened.error());
      return reply_value(call, nullptr);
    }
    const char* uris[] = {item_uri.get(), nullptr};
    // From here on the call belongs to the request, so nothing below may reply through `call`.
    auto* request = new RevealRequest{std::move(call), folder_uri.get()};
    // g_variant_new copies the null-terminated `uris`, so the local strings may go when reveal
    // returns. The request is released to on_show_items, which GIO runs once, on success, failure
    // or after 5000 ms.
    g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_show_items, request);
  }
};

}  // namespace

std::unique_ptr<Plugin> make_native_opener() { return std::make_unique<NativeOpener>(); }

}  // namespace shell
