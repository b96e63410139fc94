/*
 * Holds the single compiled JSON reader and writer of `AccountsProbe`.
 */
#include "domain/accounts_probe.h"

template struct json::RecordReader<domain::AccountsProbe>;
template struct json::RecordWriter<domain::AccountsProbe>;
