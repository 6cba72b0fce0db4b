#include "write_all.hpp"

#include <unistd.h>
#include <cerrno>

namespace bully {

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a failing write is ignored: the run goes on
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace bully
