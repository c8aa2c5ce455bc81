// Owners of Vulkan objects: each holds one handle with the function that destroys it and the
// instance or device it belongs to, destroys it once when it goes, and moves but never copies.
// An engine declares its owners parent first, so that they go children first.
#pragma once

#include <utility>

#include "blur/vulkan_api.h"

namespace zeb {

// An object destroyed by its parent: vkDestroyBuffer(device, buffer, ...), vkFreeMemory,
// vkDestroyDebugUtilsMessengerEXT(instance, messenger, ...) and the like.
template <typename Parent, typename Handle>
class VulkanChild {
  public:
    using Destroy = void(VKAPI_PTR*)(Parent, Handle, const VkAllocationCallbacks*);

    VulkanChild() = default;
    VulkanChild(Parent parent, Handle handle, Destroy destroy)
        : m_parent(parent), m_handle(handle), m_destroy(destroy) {}
    ~VulkanChild() { reset(); }
    VulkanChild(VulkanChild&& other) noexcept { *this = std::move(other); }
    VulkanChild& operator=(VulkanChild&& other) noexcept {
        if (this != &other) {
            reset();
            m_parent = std::exchange(other.m_parent, Parent());
            m_handle = std::exchange(other.m_handle, Handle());
            m_destroy = std::exchange(other.m_destroy, nullptr);
        }
        return *this;
    }
    VulkanChild(const VulkanChild&) = delete;
    VulkanChild& operator=(const VulkanChild&) = delete;

    Handle get() const { return m_handle; }
    explicit operator bool() const { return m_handle != Handle(); }

    void reset() {
        if (m_handle != Handle() && m_destroy != nullptr) m_destroy(m_parent, m_handle, nullptr);
        m_handle = Handle();
    }

  private:
    Parent m_parent = Parent();
    Handle m_handle = Handle();
    Destroy m_destroy = nullptr;
};

// An object with no parent to destroy it: the instance and the device.
template <typename Handle>
class VulkanRoot {
  public:
    using Destroy = void(VKAPI_PTR*)(Handle, const VkAllocationCallbacks*);

    VulkanRoot() = default;
    VulkanRoot(Handle handle, Destroy destroy) : m_handle(handle), m_destroy(destroy) {}
    ~VulkanRoot() { reset(); }
    VulkanRoot(VulkanRoot&& other) noexcept { *this = std::move(other); }
    VulkanRoot& operator=(VulkanRoot&& other) noexcept {
        if (this != &other) {
            reset();
            m_handle = std::exchange(other.m_handle, Handle());
            m_destroy = std::exchange(other.m_destroy, nullptr);
        }
        return *this;
    }
    VulkanRoot(const VulkanRoot&) = delete;
    VulkanRoot& operator=(const VulkanRoot&) = delete;

    Handle get() const { return m_handle; }
    explicit operator bool() const { return m_handle != Handle(); }

    void reset() {
        if (m_handle != Handle() && m_destroy != nullptr) m_destroy(m_handle, nullptr);
        m_handle = Handle();
    }

  private:
    Handle m_handle = Handle();
    Destroy m_destroy = nullptr;
};

using VulkanInstance = VulkanRoot<VkInstance>;
using VulkanDevice = VulkanRoot<VkDevice>;
using VulkanMessenger = VulkanChild<VkInstance, VkDebugUtilsMessengerEXT>;
template <typename Handle>
using VulkanDeviceChild = VulkanChild<VkDevice, Handle>;

// A buffer with the host-visible memory bound to it, mapped for the buffer's life.
struct VulkanBuffer {
    VulkanDeviceChild<VkDeviceMemory> memory;
    VulkanDeviceChild<VkBuffer> buffer;
    void* mapped = nullptr;
    VkDeviceSize bytes = 0;
};

}  // namespace zeb
