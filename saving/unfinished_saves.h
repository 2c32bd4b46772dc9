#pragma once

#include <string>

namespace qv {

// Temporary files of saves in progress. Each is named
// ".<target name>.qv<host>-<pid>-<6 letters>" beside its target, so that a later save into
// the same folder can tell one whose program is gone from one still being written. <host>
// tells this machine's files from those of another machine that saves into the same shared
// folder (NFS), whose processes this one cannot see.

// The temporary name for `target` (folder and name) written by this process; `letters`
// are the six random characters.
std::string TemporaryNameFor(const std::string& target, const std::string& letters);

// Records a temporary file so that SIGINT, SIGTERM and SIGHUP remove it before the program
// ends by them (the handlers are installed on the first call; a signal the program ignores
// stays ignored). Returns a slot for ForgetUnfinishedSave(), or -1 when the path cannot be
// kept (too long, or too many saves at once): that file is then only removed by the saver.
int RememberUnfinishedSave(const std::string& temporaryPath) noexcept;
void ForgetUnfinishedSave(int slot) noexcept;

// Removes the temporary file of every save in progress; their commits then fail. For a
// program that quits while saving. Async-signal-safe.
void DiscardUnfinishedSaves() noexcept;

// Removes, from `folder`, the temporary files of saves made on this machine whose process no
// longer runs and that belong to this user. Best effort: failures are ignored.
void RemoveStaleTemporaryFiles(const std::string& folder) noexcept;

// This machine in the temporary names: eight hexadecimal digits of its host name.
std::string HostTag();

// Whether a process of this number runs on this machine (of any user).
bool ProcessRuns(long pid) noexcept;

} // namespace qv
