// Whether the tests run under AddressSanitizer, whose allocator aborts on an
// impossible size instead of failing it: QOB_ASAN is defined then.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define QOB_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QOB_ASAN 1
#endif
#endif
