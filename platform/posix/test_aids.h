// Whether this build of the platform library is the test build: fresh
// blocks filled with 0xCD, freed memory poisoned with 0xDD and held back a
// while, so code that counts on zeroing or keeps a stale pointer shows. The
// shipped build gives plain memory, as a real allocator does.
#pragma once

namespace tilechart::platform {

#if defined(TILECHART_PLATFORM_TEST_AIDS)
inline constexpr bool kTestAids = true;
#else
inline constexpr bool kTestAids = false;
#endif

}  // namespace tilechart::platform
