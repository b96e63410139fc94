/*
 * Holds the single compiled copy of the JSON reader and writer for the script tab's records. Each
 * definition answers an `extern template` declaration in the header, which keeps the units that
 * include it from instantiating the same code implicitly. If a line is removed here while its
 * declaration stays, code that needs that reader or writer fails at link time.
 */
#include "domain/script_tab.h"

template struct json::RecordReader<domain::AccountDurationRange>;
template struct json::RecordWriter<domain::AccountDurationRange>;
template struct json::RecordReader<domain::AccountScriptTelopCue>;
template struct json::RecordWriter<domain::AccountScriptTelopCue>;
template struct json::RecordReader<domain::AccountScriptStoryboardPanel>;
template struct json::RecordWriter<domain::AccountScriptStoryboardPanel>;
template struct json::RecordReader<domain::AccountScriptStoryboard>;
template struct json::RecordWriter<domain::AccountScriptStoryboard>;
template struct json::RecordReader<domain::AccountScriptSupportingFootage>;
template struct json::RecordWriter<domain::AccountScriptSupportingFootage>;
template struct json::RecordReader<domain::AccountScriptEditPreview>;
template struct json::RecordWriter<domain::AccountScriptEditPreview>;
template struct json::RecordReader<domain::AccountScriptOption>;
template struct json::RecordWriter<domain::AccountScriptOption>;
template struct json::RecordReader<domain::AccountScriptTabConfig>;
template struct json::RecordWriter<domain::AccountScriptTabConfig>;
