// Shared fixtures of the test programs: real test data, temporary folders, property switches.
#pragma once

#include <string>

namespace zeb::test {

// Path of a file in Debian's opencv-doc sample data (aloeL.jpg, aloeR.jpg, aloeGT.png).
std::string dataFile(const std::string& name);

// A fresh, empty folder under /tmp, removed with its content when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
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

}  // namespace zeb::test
