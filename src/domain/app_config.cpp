/*
 * Holds the compiled JSON readers and writers of the app configuration records, matching the
 * `extern template` declarations in the header.
 */
#include "domain/app_config.h"

template struct json::RecordReader<domain::AccountInsightsTabConfig>;
template struct json::RecordWriter<domain::AccountInsightsTabConfig>;
template struct json::RecordReader<domain::AccountAppTabs>;
template struct json::RecordWriter<domain::AccountAppTabs>;
template struct json::RecordReader<domain::AccountAppConfig>;
template struct json::RecordWriter<domain::AccountAppConfig>;
