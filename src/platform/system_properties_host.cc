// Host stand-in for the Android property service: one store per process, guarded by a mutex so
// that any thread may read or write it. Entries are never removed, so a prop_info pointer stays
// valid for the life of the process, as on a device.
#include <android/log.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/system_properties.h"

struct prop_info {
    std::string value;
};

namespace {

constexpr char kTag[] = "zeb_libs";

class PropertyStore {
  public:
    PropertyStore() { seed(std::getenv("ZEB_PROPERTIES")); }

    const prop_info* find(const char* name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_props.find(name);
        return it == m_props.end() ? nullptr : it->second.get();
    }

    int get(const char* name, char* value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_props.find(name);
        const std::string text = it == m_props.end() ? std::string() : it->second->value;
        std::memcpy(value, text.c_str(), text.size() + 1);
        return static_cast<int>(text.size());
    }

    int set(const char* name, const char* value) {
        if (name == nullptr || name[0] == '\0') {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "Property name is null or empty!");
            return -1;
        }
        if (value == nullptr) value = "";
        if (std::strlen(value) >= PROP_VALUE_MAX) {
            __android_log_print(ANDROID_LOG_ERROR, kTag,
                                "Value of property %s is longer than %d characters!", name,
                                PROP_VALUE_MAX - 1);
            return -1;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        auto& slot = m_props[name];
        if (!slot) slot = std::make_unique<prop_info>();
        slot->value = value;
        return 0;
    }

  private:
    // "key=value,key=value"; an entry without '=' or with a too long value is skipped.
    void seed(const char* entries) {
        if (entries == nullptr) return;
        std::string all(entries);
        size_t start = 0;
        while (start <= all.size()) {
            size_t end = all.find(',', start);
            if (end == std::string::npos) end = all.size();
            const std::string entry = all.substr(start, end - start);
            const size_t eq = entry.find('=');
            if (eq != std::string::npos && eq > 0) {
                set(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str());
            }
            start = end + 1;
        }
    }

    std::mutex m_mutex;
    std::map<std::string, std::unique_ptr<prop_info>> m_props;
};

PropertyStore& store() {
    static PropertyStore instance;
    return instance;
}

}  // namespace

// Exported from the host build of the library, as libc exports them on a device, so that an
// application or a tool can set the switches the library reads.
#define ZEB_HOST_API __attribute__((visibility("default")))

extern "C" {

ZEB_HOST_API const prop_info* __system_property_find(const char* name) {
    return name == nullptr ? nullptr : store().find(name);
}

ZEB_HOST_API int __system_property_get(const char* name, char* value) {
    if (value == nullptr) return 0;
    if (name == nullptr) {
        value[0] = '\0';
        return 0;
    }
    return store().get(name, value);
}

ZEB_HOST_API int __system_property_set(const char* name, const char* value) {
    return store().set(name, value);
}
}
