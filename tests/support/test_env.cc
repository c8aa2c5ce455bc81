#include "support/test_env.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "zeb/properties.h"

namespace zeb::test {

std::string dataFile(const std::string& name) {
    return std::string(ZEB_TEST_DATA_DIR) + "/" + name;
}

TempDir::TempDir() {
    char pattern[] = "/tmp/zeb_test_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = made;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

ScopedProperty::ScopedProperty(const std::string& key, const std::string& value) : m_key(key) {
    __system_property_set(key.c_str(), value.c_str());
}

ScopedProperty::~ScopedProperty() { __system_property_set(m_key.c_str(), ""); }

}  // namespace zeb::test
