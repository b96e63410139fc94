/*
 * Instantiates the JSON writers for library snapshots and asset search pages.
 */
#include "domain/library_snapshot.h"

template struct json::RecordWriter<domain::LibrarySnapshot>;
template struct json::RecordWriter<domain::AssetSearchPage>;
