#pragma once

namespace torva {

// Under a file-size limit (ulimit -f) a write past it would end the whole process with SIGXFSZ;
// ignored, the write fails with EFBIG and the install that made it fails with the io kind.
// Children get the default back (see ChildProcess::spawn).
void ignore_file_size_limit_signal();

}  // namespace torva
