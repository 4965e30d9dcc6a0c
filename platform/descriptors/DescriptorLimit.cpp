/*
 * Reads and raises RLIMIT_NOFILE through getrlimit and setrlimit. Both return 0 when the limit
 * cannot be read, and a raise the system refuses returns the old soft value.
 */
#include "DescriptorLimit.h"

#include <sys/resource.h>

namespace DescriptorLimit {

uint64_t Soft() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    return uint64_t(limit.rlim_cur);
}

uint64_t RaiseSoftToHard() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return uint64_t(limit.rlim_cur);
}

}  // namespace DescriptorLimit
