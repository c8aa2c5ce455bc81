// The shared library exports its interface and nothing of its insides.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

class Exports : public ::testing::Test {
  protected:
    void SetUp() override {
        m_lib = dlopen(ZEB_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_lib, nullptr) << dlerror();
    }
    void TearDown() override {
        if (m_lib != nullptr) dlclose(m_lib);
    }
    bool has(const char* symbol) { return dlsym(m_lib, symbol) != nullptr; }
    void* m_lib = nullptr;
};

TEST_F(Exports, PlainCNamesForThePropertyFunctions) {
    EXPECT_TRUE(has("getPropertyC"));
    EXPECT_TRUE(has("isDebugC"));
    EXPECT_TRUE(has("zeb_refocus_getEngineName"));
}

TEST_F(Exports, PlainCNamesForTheEngineHandles) {
    for (const char* symbol :
         {"zeb_status_name", "zeb_image_init_layout", "zeb_image_init_packed",
          "zeb_engine_options_init", "zeb_engine_create", "zeb_engine_destroy",
          "zeb_engine_get_device", "zeb_engine_get_last_error", "zeb_engine_set_image",
          "zeb_engine_get_output_size", "zeb_engine_render_preview", "zeb_engine_render_save",
          "zeb_engine_set_aperture", "zeb_engine_set_highlights", "zeb_engine_set_focus_range",
          "zeb_refocus_getEngine", "zeb_get_version", "zeb_buffer_bytes"}) {
        EXPECT_TRUE(has(symbol)) << symbol;
    }
}

TEST_F(Exports, TheInterfaceButNotTheEngine) {
    for (const char* symbol :
         {"_Z16zeb_refocus_initv", "_Z16zeb_refocus_initii", "_Z22zeb_refocus_getVersionv",
          "_Z7isDebugv", "_Z8zeb_readPKcP11zeb_img_buf"}) {
        EXPECT_TRUE(has(symbol)) << symbol;
    }
    for (const char* symbol : {"_ZN3zeb10ZEBRefocus4initEiiPKc", "_ZN3zeb9PointBlur4initEiib",
                               "_ZN3zeb16blendSharpSourceERKN2cv3MatES3_RS1_"}) {
        EXPECT_FALSE(has(symbol)) << symbol;
    }
}

// OpenCL is opened at run time: neither the library nor anything it links needs a loader, so
// the library loads on phones without OpenCL.
TEST(Dependencies, NoOpenClLoaderAmongTheLinkedLibraries) {
    FILE* ldd = popen("ldd " ZEB_LIBRARY_PATH, "r");
    ASSERT_NE(ldd, nullptr);
    std::string listing;
    char line[512];
    while (std::fgets(line, sizeof(line), ldd) != nullptr) listing += line;
    ASSERT_EQ(pclose(ldd), 0) << listing;
    EXPECT_NE(listing.find("libopencv_core"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("libOpenCL"), std::string::npos) << listing;
}

}  // namespace
