/*
 * Closes a held descriptor; the -1 makes a repeated reset do nothing.
 */
#include "platform/unique_fd.h"

#include <unistd.h>

namespace bm {

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace bm
