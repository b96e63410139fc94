#include "shell/media_byte_lists.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/glib_ptr.h"
#include "shell/filling_list.h"

namespace shell {

using platform::GBytesPtr;

namespace {

// A byte list is written from the vector it was held in: slices of it, each a view that keeps the
// whole alive, are queued at once, and each is dropped once written.
constexpr std::size_t byte_list_slice = 4 * 1024 * 1024;

using LentList = std::shared_ptr<const std::vector<std::uint8_t>>;

void append_byte_list(SoupServerMessage* msg, LentList list) {
  if (list->empty()) return;
  const std::vector<std::uint8_t>& bytes = *list;
  auto* held = new LentList(std::move(list));
  GBytesPtr whole(g_bytes_new_with_free_func(
      bytes.data(), bytes.size(), [](gpointer data) { delete static_cast<LentList*>(data); }, held));
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  soup_message_body_set_accumulate(body, FALSE);
  const std::size_t size = bytes.size();
  for (std::size_t offset = 0; offset < size; offset += byte_list_slice) {
    GBytesPtr slice(g_bytes_new_from_bytes(whole.get(), offset, std::min(byte_list_slice, size - offset)));
    soup_message_body_append_bytes(body, slice.get());
  }
}

// A list that is still filling, written out as it fills. Its bytes are queued as views of the
// list's own room (which never moves), each keeping the list alive until it is written. The state
// is shared by the message (until it is finalized) and by the list's wake-up, which runs on any
// thread and hands over to the main context; one hand-over waits at a time.
struct ListStream {
  std::shared_ptr<FillingList> list;
  GMainContext* context = nullptr;       // the server's, referenced
  SoupServerMessage* message = nullptr;  // main context only; null once the message is finalized
  std::size_t queued = 0;                // main context only
  std::atomic<bool> wake_pending{false};

  ListStream() = default;
  ListStream(const ListStream&) = delete;
  ListStream& operator=(const ListStream&) = delete;
  ~ListStream() {
    if (context != nullptr) g_main_context_unref(context);
  }
};

GBytes* list_bytes(const std::shared_ptr<FillingList>& list, const std::uint8_t* data, std::size_t size) {
  auto* holder = new std::shared_ptr<FillingList>(list);
  return g_bytes_new_with_free_func(
      data, size, [](gpointer held) { delete static_cast<std::shared_ptr<FillingList>*>(held); }, holder);
}

// Queues what has arrived since the last turn, and ends the answer early when the list will not be
// whole. Main context only.
void feed_stream(ListStream& stream, bool resume) {
  if (stream.message == nullptr) return;
  const FillingList::Progress progress = stream.list->progress();
  if (progress.state == FillingList::State::failed || progress.state == FillingList::State::abandoned) {
    // Not from inside a handler of the message: the connection goes on the next turn of the
    // server's own context.
    platform::GSourcePtr later(g_idle_source_new());
    g_source_set_callback(later.get(), drop_connection, g_object_ref(stream.message), g_object_unref);
    g_source_attach(later.get(), stream.context);
    stream.message = nullptr;
    return;
  }
  if (progress.filled <= stream.queued) return;
  SoupMessageBody* body = soup_server_message_get_response_body(stream.message);
  for (std::size_t offset = stream.queued; offset < progress.filled; offset += byte_list_slice) {
    GBytesPtr slice(
        list_bytes(stream.list, progress.data + offset, std::min(byte_list_slice, progress.filled - offset)));
    soup_message_body_append_bytes(body, slice.get());
  }
  stream.queued = progress.filled;
  // The server pauses a message whose queued body has all been written; more has come now.
  if (resume) soup_server_message_unpause(stream.message);
}

gboolean on_stream_wake(gpointer data) {
  auto& stream = **static_cast<std::shared_ptr<ListStream>*>(data);
  stream.wake_pending = false;
  feed_stream(stream, true);
  return G_SOURCE_REMOVE;
}

void free_stream_ref(gpointer data) { delete static_cast<std::shared_ptr<ListStream>*>(data); }

// The message is over (written out, or its peer gone): a list it did not write out whole is given
// up, so that its producer stops, and nothing more is queued on it.
void let_go(ListStream& stream) {
  stream.message = nullptr;
  stream.list->on_progress({});
  stream.list->abandon();
}

void on_stream_finished(SoupServerMessage*, gpointer data) {
  let_go(**static_cast<std::shared_ptr<ListStream>*>(data));
}

void finish_stream(gpointer data) {
  auto* held = static_cast<std::shared_ptr<ListStream>*>(data);
  let_go(**held);
  delete held;
}

void stream_filling_list(SoupServerMessage* msg, std::shared_ptr<FillingList> list) {
  auto stream = std::make_shared<ListStream>();
  stream->list = std::move(list);
  stream->context = g_main_context_ref_thread_default();
  stream->message = msg;
  soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
  auto* held = new std::shared_ptr<ListStream>(stream);
  g_object_set_data_full(G_OBJECT(msg), "tolmira-list-stream", held, finish_stream);
  g_signal_connect(msg, "finished", G_CALLBACK(on_stream_finished), held);
  stream->list->on_progress([weak = std::weak_ptr<ListStream>(stream)] {
    const std::shared_ptr<ListStream> woken = weak.lock();
    if (!woken || woken->wake_pending.exchange(true)) return;
    g_main_context_invoke_full(woken->context, G_PRIORITY_DEFAULT, on_stream_wake,
                               new std::shared_ptr<ListStream>(woken), free_stream_ref);
  });
  // What came before the wake-up was set is queued here; the answer's head is not written yet.
  feed_stream(*stream, false);
}

// A handle as the byte store makes them: 32 lower-case hexadecimal digits.
bool is_handle(std::string_view text) {
  return text.size() == 32 &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// One lent list's answer: given back to its source when the message goes, with whether its whole
// body was written. The message goes with the server at the latest.
struct Delivery {
  const MediaServer::ByteListSource* lists;
  std::string handle;
  bool written = false;
};

}  // namespace

// `route` is "TOKEN/HANDLE". The checks run from the cheapest to the one that takes the list, so a
// request refused for any reason leaves the list for its window.
void serve_byte_list(SoupServerMessage* msg, std::string_view route, const ByteListRoute& server) {
  const auto slash = route.find('/');
  if (slash == std::string_view::npos || !equal_in_constant_time(route.substr(0, slash), server.token)) {
    return refuse(msg, SOUP_STATUS_NOT_FOUND);
  }
  SoupMessageHeaders* response = soup_server_message_get_response_headers(msg);
  if (std::string_view(soup_server_message_get_method(msg)) != "GET") {
    soup_message_headers_replace(response, "Allow", "GET");
    return refuse(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
  }
  // Only the page's own fetch names its origin; an element's request or another site's page has
  // none or another, and must not take the list away from the page.
  const char* origin = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Origin");
  if (origin == nullptr || server.app_origin != origin) return refuse(msg, SOUP_STATUS_FORBIDDEN);
  const std::string_view handle = route.substr(slash + 1);
  if (!is_handle(handle)) return refuse(msg, SOUP_STATUS_NOT_FOUND);
  if (std::shared_ptr<FillingList> filling = server.filling_lists ? server.filling_lists(handle) : nullptr) {
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    soup_message_headers_set_content_type(response, "application/octet-stream", nullptr);
    soup_message_headers_set_content_length(response, static_cast<goffset>(filling->length()));
    return stream_filling_list(msg, std::move(filling));
  }
  if (!server.lists.lend) return refuse(msg, SOUP_STATUS_NOT_FOUND);
  LentList list = server.lists.lend(handle);
  if (!list) return refuse(msg, SOUP_STATUS_NOT_FOUND);

  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  soup_message_headers_set_content_type(response, "application/octet-stream", nullptr);
  soup_message_headers_set_content_length(response, static_cast<goffset>(list->size()));
  append_byte_list(msg, std::move(list));
  auto* delivery = new Delivery{&server.lists, std::string(handle)};
  g_signal_connect(msg, "wrote-body",
                   G_CALLBACK(+[](SoupServerMessage*, gpointer data) { static_cast<Delivery*>(data)->written = true; }),
                   delivery);
  g_object_set_data_full(G_OBJECT(msg), "tolmira-lent-list", delivery, [](gpointer data) {
    std::unique_ptr<Delivery> done(static_cast<Delivery*>(data));
    if (done->lists->returned) done->lists->returned(done->handle, done->written);
  });
}

}  // namespace shell
