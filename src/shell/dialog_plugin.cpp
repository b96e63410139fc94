// Native GTK dialogs. Each dialog runs without blocking the main loop; its answer goes out when the
// user closes it.

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/page_scripts.h"
#include "platform/glib_ptr.h"
#include "shell/native_plugins.h"
#include "shell/rules.h"

namespace shell {

using platform::adopt;
using platform::GCharPtr;
using platform::GObjectPtr;

namespace {

using nlohmann::json;

// A missing key and a value that is not a string both give an empty string, so callers treat
// absent, null, a number and "" alike.
std::string text_of(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a JSON true counts; 1 or "true" reads as false.
bool flag_of(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Malformed entries are skipped rather than failing the call, so a bad filter from the page still
// lets the dialog open.
void add_filters(GtkFileChooser* chooser, const json& options) {
  auto filters = options.find("filters");
  if (filters == options.end() || !filters->is_array()) return;
  for (const json& entry : *filters) {
    if (!entry.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_of(entry, "name").c_str());
    auto extensions = entry.find("extensions");
    if (extensions != entry.end() && extensions->is_array()) {
      for (const json& ext : *extensions) {
        if (ext.is_string()) gtk_file_filter_add_pattern(filter, extension_glob(ext.get<std::string>()).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// With "/home/u/out.txt" where only /home/u exists, the dialog opens in /home/u; saving also
// proposes "out.txt", while opening selects nothing, since there is no such file.
void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool saving) {
  if (path.empty()) return;
  std::error_code ec;
  std::filesystem::path p(path);
  // The error_code overloads report a failed lookup as false instead of throwing, so an unreadable
  // path merely falls through to the steps below.
  if (std::filesystem::is_directory(p, ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.c_str());
    return;
  }
  // A bare name such as "out.txt" has no parent, so the folder is left to GTK and only the name is
  // used.
  if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
  }
  if (saving) {
    gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
  } else if (std::filesystem::exists(p, ec)) {
    gtk_file_chooser_select_filename(chooser, p.c_str());
  }
}

// Owns the chooser: it lives until its answer has gone out.
struct ChooserRequest {
  ShellCall call;
  bool multiple = false;
  // A native dialog is no widget and no window owns it, so this reference is what keeps it alive
  // while it is shown.
  GObjectPtr<GtkFileChooserNative> native;
};

// Takes the request back from the signal's raw pointer, so it is freed on return and this may run
// only once per request. Any response but accept answers null. An accepted "multiple" dialog
// answers an array even for a single file, otherwise a plain string.
void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<ChooserRequest> request(static_cast<ChooserRequest*>(data));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (request->multiple) {
      answer = json::array();
      const platform::GStringListPtr names(gtk_file_chooser_get_filenames(chooser));
      for (GSList* it = names.get(); it != nullptr; it = it->next) answer.push_back(static_cast<char*>(it->data));
    } else {
      GCharPtr name(gtk_file_chooser_get_filename(chooser));
      // GTK gives no name when the choice has no local path; the answer then stays null, as for a
      // cancel.
      if (name) answer = name.get();
    }
  }
  reply_value(request->call, answer);
}

// Any other kind, an empty one included, shows as information.
GtkMessageType message_type(const std::string& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

struct MessageRequest {
  ShellCall call;
  bool confirm = false;
};

// The request belongs to the signal handler and goes with the dialog, which also covers a dialog
// destroyed together with its window before any answer.
void free_message_request(gpointer data, GClosure*) { delete static_cast<MessageRequest*>(data); }

// For a confirm, everything but the OK button answers false, including closing the dialog by its
// window frame. The reply must go out before the dialog is destroyed, because that releases the
// handler and with it the request.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<MessageRequest*>(data);
  if (request->confirm) {
    reply_value(request->call, response == GTK_RESPONSE_OK);
  } else {
    reply_value(request->call, nullptr);
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

class NativeDialogs final : public Plugin {
 public:
  std::string_view area() const override { return "dialog"; }
  std::string page_script() const override { return std::string(dialog_page_script()); }

  // The parent is looked up before the call is moved into either helper. GTK accepts a null parent
  // for both kinds of dialog.
  void handle(ShellCall call, ShellServices& services) override {
    auto* parent = static_cast<GtkWindow*>(services.native_window(call.window_label));
    if (call.command == "open" || call.command == "save") {
      show_chooser(std::move(call), parent);
    } else if (call.command == "message" || call.command == "confirm") {
      show_message(std::move(call), parent);
    } else {
      reply_not_supported(call);
    }
  }

 private:
  static void show_chooser(ShellCall call, GtkWindow* parent) {
    json options = call.args.value("options", json::object());
    // The default above applies only when the key is missing; an explicit null or a string would
    // come through, and is treated as no options.
    if (!options.is_object()) options = json::object();
    bool saving = call.command == "save";
    // Saving overrides both flags: "directory" and "multiple" set to true give a choice of several
    // folders for "open", but an ordinary single-file dialog for "save".
    bool directory = !saving && flag_of(options, "directory");
    GtkFileChooserAction action = saving      ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = text_of(options, "title");
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), parent, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    bool multiple = !saving && flag_of(options, "multiple");
    gtk_file_chooser_set_select_multiple(chooser, multiple ? TRUE : FALSE);
    if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // The answer is made of file names, so places without a local path are not offered.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (!directory) add_filters(chooser, options);
    apply_default_path(chooser, text_of(options, "defaultPath"), saving);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    // The request takes over both the call and the reference that the constructor returned;
    // `native` stays valid below because the request holds it until the response.
    auto* request = new ChooserRequest{std::move(call), multiple, adopt(native)};
    g_signal_connect(native, "response", G_CALLBACK(on_chooser_response), request);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  }

  // Every option is read from the call before it is moved into the request at the end. Empty
  // labels fall back to the built-in ones.
  static void show_message(ShellCall call, GtkWindow* parent) {
    bool confirm = call.command == "confirm";
    std::string message = text_of(call.args, "message");
    std::string title = text_of(call.args, "title");
    // The text goes through "%s" so that a percent sign in it, as in "50% done", is not read as a
    // format.
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               message_type(text_of(call.args, "kind")), GTK_BUTTONS_NONE, "%s", message.c_str());
    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    if (confirm) {
      std::string cancel = text_of(call.args, "cancelLabel");
      std::string ok = text_of(call.args, "okLabel");
      gtk_dialog_add_button(GTK_DIALOG(dialog), cancel.empty() ? "キャンセル" : cancel.c_str(), GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(dialog), ok.empty() ? "OK" : ok.c_str(), GTK_RESPONSE_OK);
      // Enter then confirms.
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    } else {
      std::string ok = text_of(call.args, "okLabel");
      gtk_dialog_add_button(GTK_DIALOG(dialog), ok.empty() ? "OK" : ok.c_str(), GTK_RESPONSE_OK);
    }
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_message_response),
                          new MessageRequest{std::move(call), confirm}, &free_message_request, GConnectFlags{});
    gtk_widget_show_all(dialog);
  }
};

// Like ChooserRequest, but answers a callback instead of a page's call.
struct DestinationRequest {
  std::function<void(std::optional<std::string>)> answer;
  GObjectPtr<GtkFileChooserNative> native;
};

// The callback is called for every outcome, with nullopt for a cancel or a choice without a local
// name; the download waits for it and is cancelled on nullopt.
void on_destination_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DestinationRequest> request(static_cast<DestinationRequest*>(data));
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    GCharPtr name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    if (name) chosen = name.get();
  }
  request->answer(std::move(chosen));
}

GtkWindow* window_of(WebKitWebView* view) {
  if (view == nullptr) return nullptr;
  // For a view that sits in no window this gives the topmost widget instead, hence the type check.
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

void choose_destination(WebKitWebView* view, const std::string& suggested,
                        std::function<void(std::optional<std::string>)> answer) {
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(nullptr, window_of(view), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  // The finished download replaces an existing file without asking again, so the question has to
  // be put here.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!suggested.empty()) gtk_file_chooser_set_current_name(chooser, suggested.c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  auto* request = new DestinationRequest{std::move(answer), adopt(native)};
  g_signal_connect(native, "response", G_CALLBACK(on_destination_response), request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// A download that could not be saved is told to the user; a saved one needs no word.
void tell_download_failure(WebKitWebView* view, const std::string& destination,
                           const std::optional<std::string>& error) {
  // Called for successful downloads too, with no error.
  if (!error) return;
  GtkWidget* dialog = gtk_message_dialog_new(
      window_of(view), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", "ファイルを保存できませんでした。");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s: %s", destination.c_str(), error->c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show_all(dialog);
}

}  // namespace

std::unique_ptr<Plugin> make_native_dialogs() { return std::make_unique<NativeDialogs>(); }

// The order follows the struct's fields: `choose`, then `ended`. `handle_downloads` keeps only a
// pointer, so the caller must store the result for as long as the context is in use.
DownloadHandlers native_download_handlers() { return DownloadHandlers{&choose_destination, &tell_download_failure}; }

}  // namespace shell
