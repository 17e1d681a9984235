#pragma once
// The host library logs through a sink of its own and drops every record while none is set. The
// program sets it once, right after its logging is open, so that each record becomes an event of
// the program's log: the same level, target, message and fields, the enclosing span's name as the
// field `span`. The filter, the log file and the report layer then treat it as any other event.

namespace orvane::logging {

void forward_host_records();

}  // namespace orvane::logging
