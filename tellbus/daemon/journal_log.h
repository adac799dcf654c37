#pragma once

namespace tellbusd {

// True when standard error is the journal's stream for this service (JOURNAL_STREAM names the
// device and inode of file descriptor 2), as under systemd with StandardError=journal.
bool StandardErrorIsJournal();

// Sends every log record to the journal as one entry: MESSAGE (the record's text), PRIORITY,
// SYSLOG_IDENTIFIER "tellbusd", TELLBUS_MODULE and TID (the thread); and every audit record as
// an entry with the MESSAGE_ID of its event type.
void LogToJournal();

}  // namespace tellbusd
