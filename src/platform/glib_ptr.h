#pragma once
// Owning pointers for GLib/GObject handles, so no bare unref appears outside these wrappers.

#include <glib-object.h>

#include <memory>

#include "platform/owned_ptr.h"

namespace platform {

template <typename T>
using GObjectPtr = OwnedPtr<T, g_object_unref>;

// Takes over a reference the caller already owns (a "transfer full" result).
template <typename T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}
// Adds a reference of our own to a borrowed ("transfer none") object.
template <typename T>
GObjectPtr<T> retain(T* object) {
  if (object != nullptr) g_object_ref(object);
  return GObjectPtr<T>(object);
}

using GErrorPtr = OwnedPtr<GError, g_error_free>;
using GCharPtr = OwnedPtr<char, g_free>;
using GBytesPtr = OwnedPtr<GBytes, g_bytes_unref>;
using GStrvPtr = OwnedPtr<char*, g_strfreev>;
using GUriPtr = OwnedPtr<GUri, g_uri_unref>;
using GVariantPtr = OwnedPtr<GVariant, g_variant_unref>;
using GSourcePtr = OwnedPtr<GSource, g_source_unref>;
using GHashTablePtr = OwnedPtr<GHashTable, g_hash_table_unref>;

// A list that owns a reference to each object in it ("transfer full" lists).
inline void free_object_list(GList* list) { g_list_free_full(list, g_object_unref); }
using GObjectListPtr = OwnedPtr<GList, free_object_list>;
// A list that owns each string in it (a file chooser's names).
inline void free_string_list(GSList* list) { g_slist_free_full(list, g_free); }
using GStringListPtr = OwnedPtr<GSList, free_string_list>;

}  // namespace platform
