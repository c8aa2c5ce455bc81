// Shared fixtures of the test programs: temporary folders, property switches, address-space limits.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/test_data.h"

namespace zeb::test {

// True in a build with AddressSanitizer, whose shadow memory does not live with a limit on the
// address space (RLIMIT_AS): tests that set one skip themselves there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// dataFile and the sample pictures: support/test_data.h.

// A fresh, empty folder under /tmp, removed with its content when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    // Names of the entries in the folder, sorted.
    std::vector<std::string> files() const;

  private:
    std::string m_path;
};

// Limits the address space (RLIMIT_AS) to what is mapped now plus `headroom` bytes, for the life
// of the object; allocations beyond it fail as on a device short of memory.
class AddressSpaceLimit {
  public:
    explicit AddressSpaceLimit(size_t headroom);
    ~AddressSpaceLimit();
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;
    // False when the limit could not be read or set.
    bool active() const { return m_active; }
    // False when the host accepts the limit without enforcing it (qemu-user keeps the address
    // space of the program it emulates to itself): a mapping beyond the headroom succeeds.
    bool inForce() const { return m_inForce; }

  private:
    bool m_active = false;
    bool m_inForce = false;
    unsigned long long m_savedSoft = 0;
};

// Sets a system property for the life of the object and restores "" afterwards (the host store
// cannot delete a key; an empty value reads as unset for every switch of the library).
class ScopedProperty {
  public:
    ScopedProperty(const std::string& key, const std::string& value);
    ~ScopedProperty();
    ScopedProperty(const ScopedProperty&) = delete;
    ScopedProperty& operator=(const ScopedProperty&) = delete;

  private:
    std::string m_key;
};

// Runs this test program again with only `test` selected (disabled or not) and `extraEnvironment`
// ("KEY=value") added to this process's environment; returns its exit status, -1 when it did not
// exit.
int runThisTest(const std::string& test, const std::vector<std::string>& extraEnvironment);

}  // namespace zeb::test
