#pragma once
// Typed signal connections. The handler's last parameter names the type of its data, so a handler
// can only be connected with data of that type, and owned data is freed with the connection.
//
//   gboolean on_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, DropState* state);
//   connect_borrowed<&on_drop>(view, "drag-drop", state);            // state outlives the view
//   connect_owned<&on_policy>(view, "decide-policy", std::make_unique<Binding>(...));
//
// The signal's own parameters are not checked: they must match the signal's C signature, as with
// G_CALLBACK.

#include <glib-object.h>

#include <memory>
#include <tuple>
#include <type_traits>

namespace shell {

namespace detail {
template <class F>
struct HandlerTraits;
template <class R, class... A>
struct HandlerTraits<R (*)(A...)> {
  static_assert(sizeof...(A) >= 1, "a signal handler receives its data last");
  using Last = std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>;
  static_assert(std::is_pointer_v<Last>, "a signal handler's last parameter points to its data");
  using Data = std::remove_pointer_t<Last>;
};
}  // namespace detail

template <auto Handler>
using HandlerData = typename detail::HandlerTraits<decltype(Handler)>::Data;

// `data` belongs to the connection: deleted when the handler is disconnected or the instance is
// finalized.
template <auto Handler>
gulong connect_owned(gpointer instance, const char* signal, std::unique_ptr<HandlerData<Handler>> data) {
  using Data = HandlerData<Handler>;
  return g_signal_connect_data(
      instance, signal, reinterpret_cast<GCallback>(Handler), data.release(),
      [](gpointer owned, GClosure*) { delete static_cast<Data*>(owned); }, GConnectFlags{});
}

// `data` outlives the connection (it belongs to the instance or to something that outlives it).
template <auto Handler>
gulong connect_borrowed(gpointer instance, const char* signal, HandlerData<Handler>* data) {
  return g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(Handler),
                               const_cast<std::remove_const_t<HandlerData<Handler>>*>(data), nullptr, GConnectFlags{});
}

}  // namespace shell
