// What a failed call on Linux reports: the table from errno to the Win32
// status (and back, for the text), the status of a failed call on a path,
// and the thread's last error that the failing calls set. Only
// Platform/Posix includes this file.
#pragma once
#include <string>

#include "Platform/Status.h"

namespace Platform::Posix {

// errno to the Win32 status; kGenericFailure for one the table lacks.
Status TranslateErrno(int error);

// The errno that `status` stands for, for its text; false when none does.
bool ErrnoOf(Status status, int* error);

// The status of a call on `path` that failed with `error`. Windows tells a
// missing file (2) from a missing folder on the way to it (3); errno does not.
Status PathStatus(const std::string& path, int error);

// The thread's last error.
Status LastError();
void StoreLastError(Status status);

// Stores `status` as the last error and returns it.
Status Fail(Status status);
// The same for errno as it stands, and for errno after a call on `path`.
Status FailErrno();
Status FailPath(const std::string& path);

}  // namespace Platform::Posix
