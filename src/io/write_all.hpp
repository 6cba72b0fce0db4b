// Whole writes to a file descriptor: the console lines and log entries of the
// event output, the runtime's last word on a stuck simulated run, and the
// tools' own messages all go out through it.
#pragma once

#include <string_view>

namespace bully {

// Writes every byte, again after an interrupted or partial write. Errors are
// ignored: a reader gone away or a full disk does not stop a run.
void write_all(int fd, std::string_view bytes);

}  // namespace bully
