#include "FreeMemory.h"

#include <malloc.h>

namespace FreeMemory {

void ReturnToSystem() { malloc_trim(0); }

}  // namespace FreeMemory
