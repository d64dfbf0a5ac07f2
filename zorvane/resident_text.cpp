// Room for a long text made resident at once.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "zorvane/backend_internal.h"

namespace zorvane {

void reserve_resident(std::string& text, size_t size) {
  text.reserve(size);
#ifdef MADV_POPULATE_WRITE
  constexpr size_t kWorthIt = 1u << 20;
  if (size < kWorthIt) return;
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto from = (reinterpret_cast<uintptr_t>(text.data()) + page - 1) & ~(page - 1);
  const auto to = (reinterpret_cast<uintptr_t>(text.data()) + size) & ~(page - 1);
  // Only a hint: without it the pages come one by one as they are written.
  if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#endif
}

}  // namespace zorvane
