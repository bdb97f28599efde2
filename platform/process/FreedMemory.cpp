/*
 * Trims the glibc heap, asking for no extra padding on top.
 */
#include "platform/process/FreedMemory.h"

#include <malloc.h>

namespace quorvel::process {

void returnFreedMemory() { ::malloc_trim(0); }

}  // namespace quorvel::process
